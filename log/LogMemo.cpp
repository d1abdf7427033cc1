#include "log/LogMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>

namespace {

// Space kept clear around the text, on every side.
constexpr qreal kMargin = 4;
// Layouts kept for the lines near the screen before they are all dropped.
constexpr size_t kMaxLayouts = 512;
// The operator's steps that can be undone.
constexpr size_t kMaxUndoSteps = 200;

// A lone CR or LF would start a new row; it shows as its visible control
// picture, one character for one, so columns stay the same.
QString ToDisplay(QString text) {
  for (QChar& c : text) {
    if (c == QChar('\r')) c = QChar(0x240D);
    if (c == QChar('\n')) c = QChar(0x240A);
  }
  return text;
}

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QChar('_'); }

// The keys that move the caret (and, with Shift, extend the selection).
bool MovesCaret(int key) {
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default:
      return false;
  }
}

}  // namespace

LogMemo::LogMemo(QWidget* parent) : QAbstractScrollArea(parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  setFocusPolicy(Qt::WheelFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_KeyCompression);
  verticalScrollBar()->setSingleStep(1);
}

LogMemo::~LogMemo() = default;

QStringList LogMemo::Lines() const {
  QStringList lines;
  lines.reserve(LineCount());
  for (int i = 0; i < LineCount(); ++i) lines.append(store_.Line(i));
  return lines;
}

int LogMemo::Append(const QString& text) {
  int first = store_.AppendText(text);
  const qint64 number = LineNumber(first);
  Trim();
  first = IndexOf(number);
  ScheduleRelayout();
  return first;
}

bool LogMemo::AppendToLine(int index, const QString& suffix) {
  if (!store_.AppendToLine(index, suffix)) return false;
  if (!layouts_.empty()) ForgetLayout(index);
  ScheduleRelayout();
  return true;
}

void LogMemo::ClearLines() {
  // The numbers go on from where they were: a line noted before stays gone.
  left_ = NextLineNumber();
  noteLines_ = 0;
  store_.Clear();
  ForgetLayouts();
  top_ = {};
  follow_ = true;
  caret_ = anchor_ = {};
  wantedX_ = -1;
  undo_.clear();
  redo_.clear();
  ScheduleRelayout();
}

// ---- the bound

void LogMemo::SetLineLimit(int lines) {
  limit_ = std::max(0, lines);
  Trim();
  ScheduleRelayout();
}

void LogMemo::SetLeftNote(std::function<QString(qint64)> note) { leftNote_ = std::move(note); }

void LogMemo::HoldFrom(qint64 number) { hold_ = number; }

void LogMemo::ReleaseHold() {
  hold_ = -1;
  Trim();
  ScheduleRelayout();
}

QString LogMemo::LeftNote() const {
  QString note =
      QStringLiteral("Earlier lines have left this log (it keeps the last %1).").arg(limit_);
  const QString more = leftNote_ ? leftNote_(left_) : QString();
  return more.isEmpty() ? note : note + QChar(' ') + more;
}

void LogMemo::Trim() {
  const int kept = LineCount() - noteLines_;
  if (limit_ <= 0 || kept <= limit_) return;
  // Down to the bound less a block: the next lines leave a block later.
  const int block = std::max(1, limit_ / 16);
  qint64 leaving = kept - std::max(1, limit_ - block);
  if (hold_ >= 0) leaving = std::min(leaving, hold_ - left_);
  if (leaving > 0) DropLines(static_cast<int>(leaving));
}

void LogMemo::DropLines(int count) {
  const int gone = noteLines_ + count;  // lines before the first kept, before they leave
  if (noteLines_ == 0) {
    // The first line that leaves makes room for the note.
    store_.Remove(1, count - 1);
    noteLines_ = 1;
  } else {
    store_.Remove(1, count);
  }
  left_ += count;
  store_.Replace(0, LeftNote());
  const int shift = gone - noteLines_;
  // Whatever pointed into what left points at the first line kept.
  auto moved = [&](Position p) {
    return p.line < gone ? Position{noteLines_, 0} : Position{p.line - shift, p.column};
  };
  caret_ = moved(caret_);
  anchor_ = moved(anchor_);
  top_ = top_.line < gone ? Row{} : Row{top_.line - shift, top_.row};
  // A step of the operator's in what left cannot be undone or redone, nor any
  // step that only that one made possible.
  for (std::vector<Edit>* steps : {&undo_, &redo_}) {
    auto last = std::find_if(steps->rbegin(), steps->rend(),
                             [&](const Edit& e) { return e.from.line < gone; });
    steps->erase(steps->begin(), last.base());
    for (Edit& e : *steps) e.from.line -= shift;
  }
  ForgetLayouts();
}

void LogMemo::setReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
  RestartBlink();
}

// ---- layout of the lines near the screen

QTextLayout& LogMemo::LayoutOf(int line) const {
  qreal width = viewport()->width() - 2 * kMargin;
  if (viewport()->width() <= 0) width = qreal(INT_MAX) - 2 * kMargin;
  if (width != layoutWidth_) {
    layouts_.clear();
    layoutWidth_ = width;
  }
  auto found = layouts_.find(line);
  if (found != layouts_.end()) return *found->second;
  if (layouts_.size() >= kMaxLayouts) layouts_.clear();

  auto layout = std::make_unique<QTextLayout>(ToDisplay(store_.Line(line)), font(), viewport());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  qreal y = 0;
  for (;;) {
    QTextLine row = layout->createLine();
    if (!row.isValid()) break;
    row.setLeadingIncluded(true);
    row.setLineWidth(width);
    row.setPosition(QPointF(kMargin, y));
    y += row.height();
    if (row.leading() < 0) y += qCeil(row.leading());
  }
  layout->endLayout();
  return *layouts_.emplace(line, std::move(layout)).first->second;
}

int LogMemo::Rows(int line) const { return LayoutOf(line).lineCount(); }

qreal LogMemo::RowTop(int line, int row) const { return LayoutOf(line).lineAt(row).y(); }

qreal LogMemo::Height(int line) const {
  const QTextLayout& layout = LayoutOf(line);
  const QTextLine last = layout.lineAt(layout.lineCount() - 1);
  qreal h = last.y() + last.height();
  if (last.leading() < 0) h += qCeil(last.leading());
  return h;
}

void LogMemo::ForgetLayouts() { layouts_.clear(); }

void LogMemo::ForgetLayout(int line) { layouts_.erase(line); }

int LogMemo::LineLength(int line) const { return static_cast<int>(store_.Line(line).size()); }

LogMemo::Position LogMemo::EndOfLog() const {
  const int last = LineCount() - 1;
  return {last, LineLength(last)};
}

LogMemo::Row LogMemo::RowsOn(Row from, int rows) const {
  Row at = from;
  for (; rows > 0; --rows) {
    if (at.row + 1 < Rows(at.line)) {
      ++at.row;
    } else if (at.line + 1 < LineCount()) {
      at = {at.line + 1, 0};
    } else {
      break;
    }
  }
  for (; rows < 0; ++rows) {
    if (at.row > 0) {
      --at.row;
    } else if (at.line > 0) {
      at = {at.line - 1, Rows(at.line - 1) - 1};
    } else {
      break;
    }
  }
  return at;
}

int LogMemo::PageRows() const {
  return std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()));
}

qreal LogMemo::TopLineY() const { return top_ == Row{} ? kMargin : -RowTop(top_.line, top_.row); }

// ---- scrolling

// The top position that shows the text down to `below` pixels into `line` in
// `visible` pixels: the first row that fits whole.
LogMemo::Row LogMemo::TopEndingAt(int line, qreal below, qreal visible) const {
  qreal y = below;
  for (int l = line; l >= 0; --l) {
    if (l != line) y += Height(l);
    if (y > visible) {
      const int rows = Rows(l);
      int r = 0;
      while (r < rows && RowTop(l, r) < y - visible) ++r;
      if (r < rows) return {l, r};
      return l == line ? Row{l, rows - 1} : Row{l + 1, 0};
    }
  }
  return {};
}

LogMemo::Row LogMemo::Bottom() const {
  if (LineCount() == 0) return {};
  const int last = LineCount() - 1;
  return TopEndingAt(last, Height(last) + kMargin, viewport()->height() - kMargin - 1);
}

void LogMemo::RelayoutNow() {
  relayoutPending_ = true;
  UpdateScrollBar();
}

void LogMemo::Relayout() const {
  if (!relayoutPending_) return;
  relayoutPending_ = false;
  const Row bottom = Bottom();
  if (follow_ || top_ > bottom) top_ = bottom;
  if (top_.line < LineCount() && top_.row >= Rows(top_.line)) top_.row = 0;
}

void LogMemo::ScheduleRelayout() {
  const bool queued = relayoutPending_;
  relayoutPending_ = true;
  // Nobody sees a hidden box: it lays out when it is shown or painted.
  if (queued || !isVisible()) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        UpdateScrollBar();
        viewport()->update();
      },
      Qt::QueuedConnection);
}

void LogMemo::UpdateScrollBar() {
  Relayout();
  const Row bottom = Bottom();
  QScrollBar* bar = verticalScrollBar();
  settingBar_ = true;
  bar->setRange(0, bottom.line);
  bar->setPageStep(PageRows());
  bar->setValue(top_ >= bottom ? bottom.line : top_.line);
  settingBar_ = false;
}

void LogMemo::SetTop(Row top) {
  Relayout();
  const Row bottom = Bottom();
  top_ = std::clamp(top, Row{}, bottom);
  follow_ = top_ >= bottom;
  UpdateScrollBar();
  viewport()->update();
}

void LogMemo::ScrollRows(int rows) {
  Relayout();
  SetTop(RowsOn(top_, rows));
}

void LogMemo::scrollContentsBy(int, int) {
  if (settingBar_) return;
  QScrollBar* bar = verticalScrollBar();
  SetTop(bar->value() >= bar->maximum() ? Bottom() : Row{bar->value(), 0});
}

LogMemo::Row LogMemo::TopPosition() const {
  Relayout();
  return top_;
}

bool LogMemo::AtBottom() const {
  Relayout();
  return top_ >= Bottom();
}

void LogMemo::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  RelayoutNow();
}

void LogMemo::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  RelayoutNow();
}

void LogMemo::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
    ForgetLayouts();
    RelayoutNow();
  }
}

// ---- painting

void LogMemo::paintEvent(QPaintEvent* event) {
  if (relayoutPending_) UpdateScrollBar();
  QPainter painter(viewport());
  QRect clip = event->rect();
  // The right margin stays clear.
  clip.setRight(std::min(clip.right(), static_cast<int>(viewport()->width() - kMargin)));
  painter.setClipRect(clip);

  const bool active = hasFocus();
  QTextCharFormat selected;
  const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
  selected.setBackground(palette().brush(group, QPalette::Highlight));
  selected.setForeground(palette().brush(group, QPalette::HighlightedText));
  const Position from = SelectionStart();
  const Position to = SelectionEnd();

  const qreal height = viewport()->height();
  qreal y = TopLineY();
  for (int line = top_.line; line < LineCount() && y <= height; ++line) {
    const qreal h = Height(line);
    if (y + h >= clip.top() && y <= clip.bottom()) {
      QList<QTextLayout::FormatRange> ranges;
      if (from != to && line >= from.line && line <= to.line) {
        QTextLayout::FormatRange range;
        range.start = line == from.line ? from.column : 0;
        // A selection that goes on past the line covers its end.
        const int end = line == to.line ? to.column : LineLength(line) + 1;
        range.length = end - range.start;
        range.format = selected;
        if (range.length > 0) ranges.append(range);
      }
      QTextLayout& layout = LayoutOf(line);
      layout.draw(&painter, QPointF(0, y), ranges, clip);
      if (caretShown_ && line == caret_.line)
        layout.drawCursor(&painter, QPointF(0, y), caret_.column, 1);
    }
    y += h;
  }
}

// ---- caret and selection

void LogMemo::RestartBlink() {
  if (blinkTimer_) killTimer(blinkTimer_);
  blinkTimer_ = 0;
  caretShown_ = !readOnly_ && hasFocus();
  const int flash = QApplication::cursorFlashTime();
  if (caretShown_ && flash > 0) blinkTimer_ = startTimer(flash / 2);
  viewport()->update();
}

void LogMemo::timerEvent(QTimerEvent* event) {
  if (event->timerId() != blinkTimer_) {
    QAbstractScrollArea::timerEvent(event);
    return;
  }
  caretShown_ = !caretShown_;
  viewport()->update();
}

void LogMemo::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
}

void LogMemo::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  RestartBlink();
}

void LogMemo::SetCaretPosition(Position caret, bool keepAnchor) {
  if (LineCount() == 0) {
    caret = {};
  } else {
    caret.line = std::clamp(caret.line, 0, LineCount() - 1);
    caret.column = std::clamp(caret.column, 0, LineLength(caret.line));
  }
  caret_ = caret;
  if (!keepAnchor) anchor_ = caret;
  viewport()->update();
}

int LogMemo::RowOfCaret() const {
  const QTextLine row = LayoutOf(caret_.line).lineForTextPosition(caret_.column);
  return row.isValid() ? row.lineNumber() : 0;
}

QStringList LogMemo::SelectedLines() const {
  const Position from = SelectionStart();
  const Position to = SelectionEnd();
  if (from == to) return {};
  QStringList lines;
  for (int line = from.line; line <= to.line; ++line) {
    const QString whole = store_.Line(line);
    const int start = line == from.line ? from.column : 0;
    const int end = line == to.line ? to.column : static_cast<int>(whole.size());
    lines.append(whole.mid(start, end - start));
  }
  return lines;
}

QString LogMemo::SelectedText() const { return SelectedLines().join(QChar('\n')); }

void LogMemo::SelectAll() {
  if (LineCount() == 0) return;
  anchor_ = {};
  caret_ = EndOfLog();
  viewport()->update();
}

void LogMemo::Copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

bool LogMemo::CaretRow(int* line, int* row, qreal* top) const {
  Relayout();
  if (LineCount() == 0 || caret_.line < top_.line) return false;
  const int r = RowOfCaret();
  if (Row{caret_.line, r} < top_) return false;
  qreal y = TopLineY();
  for (int l = top_.line; l < caret_.line; ++l) {
    y += Height(l);
    if (y > viewport()->height()) return false;
  }
  *line = caret_.line;
  *row = r;
  *top = y + RowTop(caret_.line, r);
  return true;
}

void LogMemo::EnsureCaretVisible() {
  Relayout();
  if (LineCount() == 0) return;
  const int r = RowOfCaret();
  const qreal rowBottom = RowTop(caret_.line, r) + LayoutOf(caret_.line).lineAt(r).height();
  int line = 0;
  int row = 0;
  qreal top = 0;
  if (caret_.line == LineCount() - 1 && r == Rows(caret_.line) - 1) {
    // The caret on the last row shows the log down to its end, so that the
    // log follows new lines again.
    SetTop(Bottom());
  } else if (Row{caret_.line, r} < top_) {
    SetTop({caret_.line, r});
  } else if (!CaretRow(&line, &row, &top) ||
             top + (rowBottom - RowTop(caret_.line, r)) > viewport()->height()) {
    SetTop(TopEndingAt(caret_.line, rowBottom, viewport()->height()));
  }
  caretShown_ = !readOnly_ && hasFocus();
  viewport()->update();
}

LogMemo::Position LogMemo::HitTest(QPoint point) const {
  Relayout();
  if (LineCount() == 0) return {};
  qreal y = TopLineY();
  for (int line = top_.line; line < LineCount(); ++line) {
    const QTextLayout& layout = LayoutOf(line);
    const bool lastLine = line + 1 == LineCount();
    for (int r = 0; r < layout.lineCount(); ++r) {
      const QTextLine row = layout.lineAt(r);
      const bool lastRow = lastLine && r + 1 == layout.lineCount();
      if (point.y() < y + row.y() + row.height() || lastRow)
        return {line, row.xToCursor(point.x())};
    }
    y += Height(line);
  }
  return {};
}

// ---- the operator's keys and mouse

void LogMemo::MoveCaret(QKeyEvent* event) {
  const bool keep = event->modifiers() & Qt::ShiftModifier;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  Position p = caret_;
  const int last = LineCount() - 1;
  const QString text = store_.Line(p.line);
  const int length = static_cast<int>(text.size());
  bool vertical = false;
  switch (event->key()) {
    case Qt::Key_Left:
      if (ctrl) {
        p.column = LayoutOf(p.line).previousCursorPosition(p.column, QTextLayout::SkipWords);
      } else if (p.column > 0) {
        p.column = LayoutOf(p.line).previousCursorPosition(p.column);
      } else if (p.line > 0) {
        p = {p.line - 1, LineLength(p.line - 1)};
      }
      break;
    case Qt::Key_Right:
      if (ctrl) {
        p.column = LayoutOf(p.line).nextCursorPosition(p.column, QTextLayout::SkipWords);
      } else if (p.column < length) {
        p.column = LayoutOf(p.line).nextCursorPosition(p.column);
      } else if (p.line < last) {
        p = {p.line + 1, 0};
      }
      break;
    case Qt::Key_Home:
      if (ctrl) {
        p = {};
      } else {
        p.column = LayoutOf(p.line).lineForTextPosition(p.column).textStart();
      }
      break;
    case Qt::Key_End:
      if (ctrl) {
        p = EndOfLog();
      } else {
        const QTextLine row = LayoutOf(p.line).lineForTextPosition(p.column);
        int end = row.textStart() + row.textLength();
        // A wrapped row ends before the space it was broken at.
        if (end < length && end > row.textStart() && text[end - 1].isSpace()) --end;
        p.column = end;
      }
      break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      vertical = true;
      const int page = PageRows();
      int steps = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
      if (event->key() == Qt::Key_PageUp) steps = -page;
      if (event->key() == Qt::Key_PageDown) steps = page;
      QTextLine row = LayoutOf(p.line).lineForTextPosition(p.column);
      if (wantedX_ < 0) wantedX_ = row.cursorToX(p.column);
      const Row to = RowsOn({p.line, row.lineNumber()}, steps);
      if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) ScrollRows(steps);
      p = {to.line, LayoutOf(to.line).lineAt(to.row).xToCursor(wantedX_)};
      break;
    }
    default:
      event->ignore();
      return;
  }
  if (!vertical) wantedX_ = -1;
  SetCaretPosition(p, keep);
  EnsureCaretVisible();
}

void LogMemo::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::SelectAll) {
    SelectAll();
    return;
  }
  if (event == QKeySequence::Copy) {
    Copy();
    return;
  }
  if (readOnly_) {
    // A read-only log scrolls with the keys and selects with Shift and them;
    // the text stays as it is.
    if (MovesCaret(event->key()) && (event->modifiers() & Qt::ShiftModifier)) {
      if (!HasSelection()) SelectRowOnScreen();
      MoveCaret(event);
      return;
    }
    switch (event->key()) {
      case Qt::Key_Up:
        ScrollRows(-1);
        return;
      case Qt::Key_Down:
        ScrollRows(1);
        return;
      case Qt::Key_PageUp:
        ScrollRows(-PageRows());
        return;
      case Qt::Key_PageDown:
        ScrollRows(PageRows());
        return;
      case Qt::Key_Home:
        SetCaretPosition({});
        SetTop({});
        return;
      case Qt::Key_End:
        SetCaretPosition(EndOfLog());
        SetTop(Bottom());
        return;
      default:
        event->ignore();
        return;
    }
  }
  if (event == QKeySequence::Undo) {
    Undo();
    return;
  }
  if (event == QKeySequence::Redo ||
      (event->key() == Qt::Key_Z &&
       (event->modifiers() & ~Qt::KeypadModifier) == (Qt::ControlModifier | Qt::ShiftModifier))) {
    Redo();
    return;
  }
  if (event == QKeySequence::Cut) {
    Copy();
    DeleteSelection();
    return;
  }
  if (event == QKeySequence::Paste) {
    InsertText(QGuiApplication::clipboard()->text());
    return;
  }
  if (MovesCaret(event->key())) {
    MoveCaret(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      InsertText(QStringLiteral("\n"));
      return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      if (!HasSelection()) {
        const bool back = event->key() == Qt::Key_Backspace;
        const int length = LineLength(caret_.line);
        if (back && caret_.column > 0) {
          anchor_ = {caret_.line, LayoutOf(caret_.line).previousCursorPosition(caret_.column)};
        } else if (back && caret_.line > 0) {
          anchor_ = {caret_.line - 1, LineLength(caret_.line - 1)};
        } else if (!back && caret_.column < length) {
          anchor_ = {caret_.line, LayoutOf(caret_.line).nextCursorPosition(caret_.column)};
        } else if (!back && caret_.line + 1 < LineCount()) {
          anchor_ = {caret_.line + 1, 0};
        }
      }
      DeleteSelection();
      return;
    default:
      break;
  }
  // Tab and Shift+Tab move the focus on (the window does that before the key
  // gets here); a tab character comes only with pasted text.
  const QString typed = event->text();
  if (!typed.isEmpty() && typed[0].isPrint() &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    InsertText(typed, true);
    return;
  }
  event->ignore();
}

LogMemo::Position LogMemo::EndOf(Position from, const QStringList& lines) {
  if (lines.size() <= 1) return {from.line, from.column + static_cast<int>(lines.value(0).size())};
  return {from.line + static_cast<int>(lines.size()) - 1, static_cast<int>(lines.last().size())};
}

LogMemo::Position LogMemo::Replace(Position from, Position to, const QStringList& lines) {
  if (LineCount() == 0) store_.Append(QString());
  const QStringList pieces = lines.isEmpty() ? QStringList{QString()} : lines;
  const QString head = store_.Line(from.line).left(from.column);
  const QString tail = store_.Line(to.line).mid(to.column);
  const int removedLines = to.line - from.line;
  const int addedLines = static_cast<int>(pieces.size()) - 1;
  if (pieces.size() == 1) {
    store_.Replace(from.line, head + pieces.first() + tail);
  } else {
    store_.Replace(from.line, head + pieces.first());
  }
  // Lines between the first and the last go; the new ones come in their place.
  store_.Remove(from.line + 1, removedLines);
  for (int i = 1; i < pieces.size(); ++i)
    store_.Insert(from.line + i, i + 1 == pieces.size() ? pieces[i] + tail : pieces[i]);
  if (removedLines != 0 || addedLines != 0) {
    ForgetLayouts();
  } else {
    ForgetLayout(from.line);
  }
  const Position end = EndOf(from, pieces);
  caret_ = anchor_ = end;
  wantedX_ = -1;
  relayoutPending_ = true;
  EnsureCaretVisible();
  UpdateScrollBar();
  return end;
}

void LogMemo::ReplaceSelection(const QStringList& lines, bool typed) {
  if (readOnly_) return;
  const Position from = SelectionStart();
  const Position to = SelectionEnd();
  const QStringList removed = SelectedLines();
  if (removed.isEmpty() && lines.join(QString()).isEmpty() && lines.size() <= 1) return;
  Replace(from, to, lines);
  redo_.clear();
  // Characters typed one after another are one step, as in any text box.
  if (typed && removed.isEmpty() && lines.size() == 1 && !undo_.empty() && undo_.back().typed &&
      EndOf(undo_.back().from, undo_.back().inserted) == from) {
    undo_.back().inserted.last() += lines.first();
    return;
  }
  if (undo_.size() >= kMaxUndoSteps) undo_.erase(undo_.begin());
  undo_.push_back({from, removed, lines, typed && lines.size() == 1});
}

void LogMemo::Undo() {
  if (readOnly_ || undo_.empty()) return;
  struct Edit step = std::move(undo_.back());
  undo_.pop_back();
  const Position end = Replace(step.from, EndOf(step.from, step.inserted), step.removed);
  // What comes back is selected, as it was before it went.
  anchor_ = step.from;
  caret_ = end;
  viewport()->update();
  step.typed = false;
  redo_.push_back(std::move(step));
}

void LogMemo::Redo() {
  if (readOnly_ || redo_.empty()) return;
  struct Edit step = std::move(redo_.back());
  redo_.pop_back();
  Replace(step.from, EndOf(step.from, step.removed), step.inserted);
  undo_.push_back(std::move(step));
}

void LogMemo::InsertText(const QString& text, bool typed) {
  ReplaceSelection(
      QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QChar('\n')),
      typed);
}

void LogMemo::DeleteSelection() {
  if (HasSelection()) ReplaceSelection({}, false);
}

void LogMemo::SelectRowOnScreen() {
  // The selection starts at the first row on screen when the caret is not on it.
  int line = 0;
  int row = 0;
  qreal top = 0;
  if (LineCount() == 0 || CaretRow(&line, &row, &top)) return;
  Relayout();
  SetCaretPosition({top_.line, LayoutOf(top_.line).lineAt(top_.row).textStart()});
}

void LogMemo::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  SetCaretPosition(HitTest(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
  wantedX_ = -1;
  selecting_ = true;
  RestartBlink();
}

void LogMemo::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  QPoint at = event->position().toPoint();
  // Dragging past the top or bottom scrolls on, a row at a time.
  if (at.y() < 0) ScrollRows(-1);
  if (at.y() > viewport()->height()) ScrollRows(1);
  at.setY(std::clamp(at.y(), 0, viewport()->height() - 1));
  SetCaretPosition(HitTest(at), true);
}

void LogMemo::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  selecting_ = false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (HasSelection() && clipboard->supportsSelection())
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

void LogMemo::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = HitTest(event->position().toPoint());
  const QString text = store_.Line(at.line);
  int start = at.column;
  int end = at.column;
  while (start > 0 && IsWordChar(text[start - 1])) --start;
  while (end < text.size() && IsWordChar(text[end])) ++end;
  SetCaretPosition({at.line, start});
  SetCaretPosition({at.line, end}, true);
  selecting_ = true;
}

void LogMemo::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) {
    event->ignore();
    return;
  }
  int rows = -delta * QApplication::wheelScrollLines() / 120;
  if (rows == 0) rows = delta > 0 ? -1 : 1;
  ScrollRows(rows);
  event->accept();
}

void LogMemo::inputMethodEvent(QInputMethodEvent* event) {
  if (!readOnly_ && !event->commitString().isEmpty()) InsertText(event->commitString());
  event->accept();
}

// The text box's menu: the same commands as its keys.
void LogMemo::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  if (!readOnly_) {
    QAction* cut = menu.addAction(tr("Cu&t"), this, [this] {
      Copy();
      DeleteSelection();
    });
    cut->setEnabled(HasSelection());
  }
  menu.addAction(tr("&Copy"), this, [this] { Copy(); })->setEnabled(HasSelection());
  if (!readOnly_) {
    menu.addAction(tr("&Paste"), this, [this] { InsertText(QGuiApplication::clipboard()->text()); })
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("Delete"), this, [this] { DeleteSelection(); })->setEnabled(HasSelection());
  }
  menu.addSeparator();
  if (!readOnly_) {
    menu.addAction(tr("&Undo"), this, [this] { Undo(); })->setEnabled(CanUndo());
    menu.addAction(tr("&Redo"), this, [this] { Redo(); })->setEnabled(CanRedo());
    menu.addSeparator();
  }
  menu.addAction(tr("Select All"), this, [this] { SelectAll(); })->setEnabled(LineCount() > 0);
  menu.exec(event->globalPos());
}

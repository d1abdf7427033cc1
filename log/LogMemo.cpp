// The box itself: the sink the log functions write to, scrolling (the top row,
// following new lines, the scroll bar), painting through LogPainter and the
// caret's blink. The operator's keys and mouse are in LogMemoInput.cpp.
#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "log/LogMemo.h"
#include "log/LogPainter.h"

namespace {
constexpr qreal kMargin = LogLayout::kMargin;
}  // namespace

// The scroll bar stays on at every length, so the viewport's width, and with it the wrapping, does
// not shift as lines come in.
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
  for (int i = 0; i < LineCount(); ++i) lines.append(text_.Line(i));
  return lines;
}

// ---- the sink and the bound

int LogMemo::Append(const QString& text) {
  const int first = text_.Append(text);
  ScheduleRelayout();
  return first;
}

bool LogMemo::AppendToLine(int index, const QString& suffix) {
  if (!text_.AppendToLine(index, suffix)) return false;
  ScheduleRelayout();
  return true;
}

void LogMemo::ClearLines() {
  text_.Clear();
  layout_.ForgetAll();
  top_ = {};
  follow_ = true;
  wantedX_ = -1;
  ScheduleRelayout();
}

void LogMemo::SetLineLimit(int lines) {
  text_.SetLineLimit(lines);
  ScheduleRelayout();
}

void LogMemo::ReleaseHold() {
  text_.ReleaseHold();
  ScheduleRelayout();
}

void LogMemo::LineChanged(int line) {
  if (!layout_.Empty()) layout_.Forget(line);
}

void LogMemo::LinesMoved() { layout_.ForgetAll(); }

void LogMemo::LinesLeft(int gone, int shift) {
  // The view that showed what left shows the note.
  top_ = top_.line < gone ? Row{} : Row{top_.line - shift, top_.row};
  layout_.ForgetAll();
}

void LogMemo::setReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
  RestartBlink();
}

// ---- scrolling

int LogMemo::PageRows() const {
  // Never below 1, so a page key moves on even in a box lower than one row: height 205 at spacing
  // 20 gives 10, height 12 gives 1.
  return std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()));
}

void LogMemo::RelayoutNow() {
  // Relayout returns at once unless the flag is set.
  relayoutPending_ = true;
  UpdateScrollBar();
}

// Settles the top row after a change, at most once per change. Whatever reads top_ calls this
// first, const queries too, which is why the scrolling state is mutable.
void LogMemo::Relayout() const {
  if (!relayoutPending_) return;
  relayoutPending_ = false;
  const Row bottom = layout_.Bottom();
  if (follow_ || top_ > bottom) top_ = bottom;
  // After a widening a line may wrap into fewer rows than the top row counts, so the view falls
  // back to the line's first row.
  if (top_.line < LineCount() && top_.row >= layout_.Rows(top_.line)) top_.row = 0;
}

// Many appends in one pass of the event loop share a single queued update, since only the call
// that finds the flag clear queues one.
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
  const Row bottom = layout_.Bottom();
  QScrollBar* bar = verticalScrollBar();
  settingBar_ = true;
  bar->setRange(0, bottom.line);
  bar->setPageStep(PageRows());
  bar->setValue(top_ >= bottom ? bottom.line : top_.line);
  settingBar_ = false;
}

void LogMemo::SetTop(Row top) {
  Relayout();
  const Row bottom = layout_.Bottom();
  top_ = std::clamp(top, Row{}, bottom);
  // Scrolling up by any route stops the following of new lines, and reaching the bottom starts it
  // again.
  follow_ = top_ >= bottom;
  UpdateScrollBar();
  viewport()->update();
}

void LogMemo::ScrollRows(int rows) {
  // The rows are counted from top_, so it must be settled before it is read.
  Relayout();
  SetTop(layout_.RowsOn(top_, rows));
}

void LogMemo::scrollContentsBy(int, int) {
  if (settingBar_) return;
  QScrollBar* bar = verticalScrollBar();
  SetTop(bar->value() >= bar->maximum() ? layout_.Bottom() : Row{bar->value(), 0});
}

LogMemo::Row LogMemo::TopPosition() const {
  Relayout();
  return top_;
}

bool LogMemo::AtBottom() const {
  Relayout();
  return top_ >= layout_.Bottom();
}

bool LogMemo::CaretRow(qreal* top) const {
  Relayout();
  const Position caret = text_.Caret();
  if (LineCount() == 0 || caret.line < top_.line) return false;
  const int r = layout_.RowOf(caret);
  if (Row{caret.line, r} < top_) return false;
  qreal y = layout_.TopLineY(top_);
  for (int l = top_.line; l < caret.line; ++l) {
    y += layout_.Height(l);
    // Leaving here keeps the cost to the lines on screen, however far below the caret is.
    if (y > viewport()->height()) return false;
  }
  *top = y + layout_.RowTop(caret.line, r);
  return true;
}

void LogMemo::EnsureCaretVisible() {
  Relayout();
  if (LineCount() == 0) return;
  const Position caret = text_.Caret();
  const int r = layout_.RowOf(caret);
  const qreal rowTop = layout_.RowTop(caret.line, r);
  // Measured from the top of the caret's line, as TopEndingAt takes it.
  const qreal rowBottom = rowTop + layout_.Of(caret.line).lineAt(r).height();
  qreal top = 0;
  if (caret.line == LineCount() - 1 && r == layout_.Rows(caret.line) - 1) {
    // The caret on the last row shows the log down to its end, so that the
    // log follows new lines again.
    SetTop(layout_.Bottom());
  } else if (Row{caret.line, r} < top_) {
    SetTop({caret.line, r});
  } else if (!CaretRow(&top) || top + (rowBottom - rowTop) > viewport()->height()) {
    // A row cut by the lower edge counts as hidden: one at 190, 20 high, in a viewport of 200
    // scrolls until it fits.
    SetTop(layout_.TopEndingAt(caret.line, rowBottom, viewport()->height()));
  }
  caretShown_ = !readOnly_ && hasFocus();
  viewport()->update();
}

LogMemo::Position LogMemo::HitTest(QPoint point) const {
  Relayout();
  return layout_.HitTest(top_, point);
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
    layout_.ForgetAll();
    RelayoutNow();
  }
}

// ---- painting

void LogMemo::paintEvent(QPaintEvent* event) {
  // A paint can come before the queued update, so the top and the bar are settled here first.
  if (relayoutPending_) UpdateScrollBar();
  QPainter painter(viewport());
  LogPaint paint;
  paint.top = top_;
  paint.height = viewport()->height();
  paint.clip = event->rect();
  // The right margin stays clear.
  paint.clip.setRight(
      std::min(paint.clip.right(), static_cast<int>(viewport()->width() - kMargin)));
  painter.setClipRect(paint.clip);
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  paint.selected.setBackground(palette().brush(group, QPalette::Highlight));
  paint.selected.setForeground(palette().brush(group, QPalette::HighlightedText));
  paint.caretShown = caretShown_;
  PaintLog(painter, text_, layout_, paint);
}

// ---- the caret

void LogMemo::RestartBlink() {
  // The old timer goes first, or two would toggle the caret.
  if (blinkTimer_) killTimer(blinkTimer_);
  blinkTimer_ = 0;
  caretShown_ = !readOnly_ && hasFocus();
  const int flash = QApplication::cursorFlashTime();
  // The flash time covers a whole cycle, so 1000 ms toggles every 500. At zero or less there is no
  // timer and the caret stays lit.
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

// Neither scrolls nor clears wantedX_: vertical moves rely on the kept x, and callers that want
// the caret in view call EnsureCaretVisible next.
void LogMemo::SetCaretPosition(Position caret, bool keepAnchor) {
  text_.SetCaret(caret, keepAnchor);
  viewport()->update();
}

void LogMemo::SelectAll() {
  if (LineCount() == 0) return;
  text_.SelectAll();
  viewport()->update();
}

void LogMemo::Copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

void LogMemo::ShowEdit() {
  wantedX_ = -1;
  // Set by hand so that the Relayout in EnsureCaretVisible checks the top against the edited text.
  relayoutPending_ = true;
  EnsureCaretVisible();
  // EnsureCaretVisible leaves the bar alone when the caret is already in view, yet the edit may
  // have changed the number of lines.
  UpdateScrollBar();
  viewport()->update();
}

void LogMemo::Undo() {
  // The read-only test comes first, so that a locked log does not take the step at all.
  if (!readOnly_ && text_.Undo()) ShowEdit();
}

void LogMemo::Redo() {
  if (!readOnly_ && text_.Redo()) ShowEdit();
}

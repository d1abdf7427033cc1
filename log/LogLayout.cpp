/*
 * Wraps log lines to the viewport's width and converts between screen points, wrapped rows and
 * text columns. Layouts are made when a line is first asked for and kept in a cache shared by all
 * the queries, so only lines that are walked over cost anything. Scrolling is expressed as a top
 * row, a line and a row within it, from which heights are added up downwards or upwards; the whole
 * log is never measured for its own sake.
 */
#include "log/LogLayout.h"

#include <QAbstractScrollArea>
#include <QTextOption>
#include <QtMath>
#include <climits>

namespace {

// Layouts kept for the lines near the screen before they are all dropped.
constexpr size_t kMaxLayouts = 512;

// A lone CR or LF would start a new row; it shows as its visible control
// picture, one character for one, so columns stay the same.
QString ToDisplay(QString text) {
  for (QChar& c : text) {
    if (c == QChar('\r')) c = QChar(0x240D);
    if (c == QChar('\n')) c = QChar(0x240A);
  }
  return text;
}

}  // namespace

// The reference lasts only until a call for another line or a new width clears the cache. Entries
// are found by line index alone, so they hold only while the text and font stay the same.
QTextLayout& LogLayout::Of(int line) const {
  QWidget* viewport = box_.viewport();
  qreal width = viewport->width() - 2 * kMargin;
  // A viewport without width yet would wrap at nothing; this width leaves lines practically
  // unwrapped.
  if (viewport->width() <= 0) width = qreal(INT_MAX) - 2 * kMargin;
  if (width != width_) {
    layouts_.clear();
    width_ = width;
  }
  auto found = layouts_.find(line);
  if (found != layouts_.end()) return *found->second;
  if (layouts_.size() >= kMaxLayouts) layouts_.clear();

  auto layout = std::make_unique<QTextLayout>(ToDisplay(text_.Line(line)), box_.font(), viewport);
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
    // The row's height leaves out negative leading, so it is added here to draw rows together:
    // -1.5 moves the next row up by 1. Height must do the same or lines would not stack as their
    // rows do.
    if (row.leading() < 0) y += qCeil(row.leading());
  }
  layout->endLayout();
  return *layouts_.emplace(line, std::move(layout)).first->second;
}

qreal LogLayout::Height(int line) const {
  const QTextLayout& layout = Of(line);
  const QTextLine last = layout.lineAt(layout.lineCount() - 1);
  qreal h = last.y() + last.height();
  if (last.leading() < 0) h += qCeil(last.leading());
  return h;
}

int LogLayout::RowOf(Position p) const {
  const QTextLine row = Of(p.line).lineForTextPosition(p.column);
  return row.isValid() ? row.lineNumber() : 0;
}

LogLayout::Row LogLayout::RowsOn(Row from, int rows) const {
  Row at = from;
  for (; rows > 0; --rows) {
    if (at.row + 1 < Rows(at.line)) {
      ++at.row;
    } else if (at.line + 1 < text_.LineCount()) {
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

// ---- rows on screen below a top row

qreal LogLayout::TopLineY(Row top) const {
  // Only the log's very first row has a margin above it. Any other top row sits at y 0, so its
  // line starts above the view by the height of the rows before it.
  return top == Row{} ? kMargin : -RowTop(top.line, top.row);
}

// Finds the highest top row that still shows the point `below` under the top of `line`. Here y is
// the distance from the top of line l to that point: with y 100, `visible` 70 and rows 20 high,
// the top must lie at 30 or lower, so row 2 at 40 is taken. If everything fits, the log's start is
// the top.
LogLayout::Row LogLayout::TopEndingAt(int line, qreal below, qreal visible) const {
  qreal y = below;
  for (int l = line; l >= 0; --l) {
    if (l != line) y += Height(l);
    if (y > visible) {
      const int rows = Rows(l);
      int r = 0;
      while (r < rows && RowTop(l, r) < y - visible) ++r;
      if (r < rows) return {l, r};
      // No row of this line starts low enough, so the line below, which did fit, becomes the top;
      // for `line` itself its last row has to do.
      return l == line ? Row{l, rows - 1} : Row{l + 1, 0};
    }
  }
  return {};
}

LogLayout::Row LogLayout::Bottom() const {
  if (text_.LineCount() == 0) return {};
  const int last = text_.LineCount() - 1;
  return TopEndingAt(last, Height(last) + kMargin, box_.viewport()->height() - kMargin - 1);
}

LogLayout::Position LogLayout::HitTest(Row top, QPoint point) const {
  if (text_.LineCount() == 0) return {};
  qreal y = TopLineY(top);
  for (int line = top.line; line < text_.LineCount(); ++line) {
    const QTextLayout& layout = Of(line);
    const bool lastLine = line + 1 == text_.LineCount();
    for (int r = 0; r < layout.lineCount(); ++r) {
      const QTextLine row = layout.lineAt(r);
      // The last row takes every point below it, so a click under the text still gives a position.
      const bool lastRow = lastLine && r + 1 == layout.lineCount();
      if (point.y() < y + row.y() + row.height() || lastRow)
        return {line, row.xToCursor(point.x())};
    }
    y += Height(line);
  }
  return {};
}

// ---- where the caret goes

int LogLayout::PreviousCharacter(Position p, bool byWord) const {
  // Stays within the line: at column 0 the same column comes back.
  return Of(p.line).previousCursorPosition(
      p.column, byWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
}

int LogLayout::NextCharacter(Position p, bool byWord) const {
  return Of(p.line).nextCursorPosition(
      p.column, byWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
}

int LogLayout::RowStart(Position p) const {
  return Of(p.line).lineForTextPosition(p.column).textStart();
}

int LogLayout::RowEnd(Position p) const {
  const QString text = text_.Line(p.line);
  const QTextLine row = Of(p.line).lineForTextPosition(p.column);
  // Column `end` of a wrapped row already belongs to the next row. For "ab cd" broken after the
  // space, row 0 covers columns 0 to 2, so `end` is 3 and the caret goes to 2.
  int end = row.textStart() + row.textLength();
  // A wrapped row ends before the space it was broken at.
  if (end < text.size() && end > row.textStart() && text[end - 1].isSpace()) --end;
  return end;
}

qreal LogLayout::XOf(Position p) const {
  return Of(p.line).lineForTextPosition(p.column).cursorToX(p.column);
}

LogLayout::Position LogLayout::At(Row row, qreal x) const {
  return {row.line, Of(row.line).lineAt(row.row).xToCursor(x)};
}

/*
 * Walks down from the top row, adding up layout heights to place each line, and draws the lines
 * that meet the clip rectangle: the text with its selected range, then the caret over it.
 */
#include "log/LogPainter.h"

#include <QPainter>

void PaintLog(QPainter& painter, const LogText& text, const LogLayout& layout,
              const LogPaint& paint) {
  const LogPosition from = text.SelectionStart();
  const LogPosition to = text.SelectionEnd();
  const QRect& clip = paint.clip;
  qreal y = layout.TopLineY(paint.top);
  for (int line = paint.top.line; line < text.LineCount() && y <= paint.height; ++line) {
    const qreal h = layout.Height(line);
    if (y + h >= clip.top() && y <= clip.bottom()) {
      QList<QTextLayout::FormatRange> ranges;
      if (from != to && line >= from.line && line <= to.line) {
        QTextLayout::FormatRange range;
        range.start = line == from.line ? from.column : 0;
        // A selection that goes on past the line covers its end.
        const int end = line == to.line ? to.column : text.LineLength(line) + 1;
        range.length = end - range.start;
        range.format = paint.selected;
        // A selection that ends at column 0 has length 0 on its last line, which then gets no
        // range.
        if (range.length > 0) ranges.append(range);
      }
      QTextLayout& rows = layout.Of(line);
      rows.draw(&painter, QPointF(0, y), ranges, clip);
      if (paint.caretShown && line == text.Caret().line)
        rows.drawCursor(&painter, QPointF(0, y), text.Caret().column, 1);
    }
    // Counts skipped lines too, so that those below keep their place.
    y += h;
  }
}

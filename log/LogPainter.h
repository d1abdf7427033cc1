#pragma once
// Paints the rows of a log that fall in a viewport: each line's layout from the
// top row down, the selection in the palette's highlight colours and the caret.
#include <QRect>
#include <QTextCharFormat>

#include "log/LogLayout.h"
#include "log/LogText.h"

class QPainter;

struct LogPaint {
  LogRow top;                // the first row on screen
  qreal height = 0;          // the viewport's height
  QRect clip;                // what to paint, the right margin left out
  QTextCharFormat selected;  // the selection's colours
  bool caretShown = false;
};

void PaintLog(QPainter& painter, const LogText& text, const LogLayout& layout,
              const LogPaint& paint);

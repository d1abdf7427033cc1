#pragma once
// The lines of a LogText as a LogMemo shows them: each line laid out in the
// box's font and wrapped at word boundaries to the box's width (for display
// only; a lone CR or LF shows as its control picture), and where its rows fall
// below a given top row. Only the lines near the screen are laid out: the
// layouts are kept for a while and dropped when they grow many, when the width
// or font changes, or when the text's lines move.
#include <QPoint>
#include <QTextLayout>
#include <memory>
#include <unordered_map>

#include "log/LogText.h"

class QAbstractScrollArea;

// A row on screen: a line and which of its wrapped rows.
struct LogRow {
  int line = 0;
  int row = 0;
  auto operator<=>(const LogRow&) const = default;
};

class LogLayout {
 public:
  using Position = LogPosition;
  using Row = LogRow;

  // Space kept clear around the text, on every side.
  static constexpr qreal kMargin = 4;

  // Lays out `text` in the font and the viewport's width of `box`.
  LogLayout(const LogText& text, const QAbstractScrollArea& box) : text_(text), box_(box) {}

  QTextLayout& Of(int line) const;
  int Rows(int line) const { return Of(line).lineCount(); }
  qreal RowTop(int line, int row) const { return Of(line).lineAt(row).y(); }
  qreal Height(int line) const;
  void Forget(int line) { layouts_.erase(line); }
  void ForgetAll() { layouts_.clear(); }
  bool Empty() const { return layouts_.empty(); }

  // Which wrapped row of its line `p` is on.
  int RowOf(Position p) const;
  // The row `rows` rows below `from` (above it when negative), stopping at
  // the first and the last row of the log.
  Row RowsOn(Row from, int rows) const;

  // Where the line of `top` starts on screen when `top` is the first row
  // shown: the top margin above the first line of the log, else its rows
  // above the screen.
  qreal TopLineY(Row top) const;
  // The top row that shows the text down to `below` pixels into `line` in
  // `visible` pixels: the first row that fits whole.
  Row TopEndingAt(int line, qreal below, qreal visible) const;
  // The top row that shows the end of the log.
  Row Bottom() const;
  // The place at `point` of a viewport that shows `top` first.
  Position HitTest(Row top, QPoint point) const;

  // Where the caret goes from `p` by the keys: a character (or, by word, a
  // word) back or on, the start or end of its row, and the place nearest
  // to `x` on row `row`.
  int PreviousCharacter(Position p, bool byWord = false) const;
  int NextCharacter(Position p, bool byWord = false) const;
  int RowStart(Position p) const;
  int RowEnd(Position p) const;
  qreal XOf(Position p) const;
  Position At(Row row, qreal x) const;

 private:
  const LogText& text_;
  const QAbstractScrollArea& box_;
  // Layouts of the lines near the screen, keyed by line.
  mutable std::unordered_map<int, std::unique_ptr<QTextLayout>> layouts_;
  mutable qreal width_ = -1;
};

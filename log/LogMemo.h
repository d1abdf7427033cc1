#pragma once
// A multi-line text box that holds a log: an ordered list of lines numbered
// from 0. Only the pair CR LF separates lines in appended text; a lone CR or LF
// stays inside its line and shows as its control picture.
//
// The lines live in a LineStore; only the lines on screen are laid out (and
// wrapped at word boundaries to the box's width, for display only), so
// appending, marking and painting cost the same in a log of a million lines
// as in an empty one. It keeps a margin around the text, draws in the
// palette's base and highlight colours, follows new lines while it shows the
// last one and stays put while the operator reads further up.
//
// A log may keep a bounded number of lines: past the bound the oldest leave, a
// block at a time, and line 0 becomes a note that says so (and, from its
// owner, where they can be read again). Lines keep their number while others
// leave, so that whoever notes where something starts finds it again.
#include <QAbstractScrollArea>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "log/LineStore.h"
#include "log/LogSink.h"

class QTextLayout;

class LogMemo : public QAbstractScrollArea, public LogSink {
  Q_OBJECT
 public:
  enum LineWrapMode { NoWrap, WidgetWidth };

  // A place in the text: a line and a character offset in it.
  struct Position {
    int line = 0;
    int column = 0;
    auto operator<=>(const Position&) const = default;
  };
  // A row on screen: a line and which of its wrapped rows.
  struct Row {
    int line = 0;
    int row = 0;
    auto operator<=>(const Row&) const = default;
  };

  explicit LogMemo(QWidget* parent = nullptr);
  ~LogMemo() override;

  int LineCount() const override { return store_.Count(); }
  QString Line(int index) const { return store_.Line(index); }
  QStringList Lines() const;
  const LineStore& Store() const { return store_; }

  // Appends one line per piece of `text` between CR LF pairs; returns the
  // index of the first line added (-1 when the bound let it go at once).
  int Append(const QString& text) override;
  // Appends `suffix` to the end of line `index`; false when there is no such line.
  bool AppendToLine(int index, const QString& suffix) override;
  void ClearLines() override;

  // The most lines kept below the note (0, the default: every line). Past it
  // the oldest lines leave until a sixteenth of the bound is free again, so
  // that they leave in blocks; lines from the held one on never leave.
  void SetLineLimit(int lines);
  int LineLimit() const { return limit_; }
  // What the note says after its first sentence, given the number of the
  // first line kept (see LineNumber); called whenever lines leave.
  void SetLeftNote(std::function<QString(qint64 firstKept)> note);
  // Lines before the first that is kept: the note, once lines have left.
  int NoteLines() const { return noteLines_; }
  // Lines that have left the log from the front.
  qint64 LinesLeft() const { return left_; }
  // Every line appended has a number, counted from 0 for the first line ever
  // appended; it stays while lines leave. The note has none (-1).
  qint64 LineNumber(int index) const {
    return index < noteLines_ ? -1 : left_ + index - noteLines_;
  }
  // Where the line with `number` is now (LineCount() for the next line to
  // come); -1 when it has left.
  int IndexOf(qint64 number) const {
    return number < left_ ? -1 : static_cast<int>(number - left_) + noteLines_;
  }
  // The number the next line appended gets.
  qint64 NextLineNumber() const { return left_ + LineCount() - noteLines_; }
  // Lines from `number` on stay whatever the bound (a run being recorded);
  // ReleaseHold lets them go again.
  void HoldFrom(qint64 number);
  void ReleaseHold();

  bool isReadOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly);
  // Long lines always wrap at the box's width.
  LineWrapMode lineWrapMode() const { return WidgetWidth; }

  // The operator's caret and selection.
  Position CaretPosition() const { return caret_; }
  void SetCaretPosition(Position caret, bool keepAnchor = false);
  bool HasSelection() const { return anchor_ != caret_; }
  // Lines of a selection are joined by LF, as the clipboard expects.
  QString SelectedText() const;
  void SelectAll();
  void Copy() const;

  // What the operator typed, pasted or deleted, step by step (Ctrl+Z,
  // Ctrl+Shift+Z). The station's own lines are not steps: they only ever go
  // on at the end, so the steps' places stay where they were.
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  void Undo();
  void Redo();

  // The first line on screen and the wrapped row of it at the top.
  Row TopPosition() const;
  // Whether the last line is on screen, so that new lines are followed.
  bool AtBottom() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  QTextLayout& LayoutOf(int line) const;
  int Rows(int line) const;
  qreal RowTop(int line, int row) const;
  qreal Height(int line) const;
  void ForgetLayouts();
  void ForgetLayout(int line);
  // Characters in line `line`.
  int LineLength(int line) const;
  // Just after the last character of the last line.
  Position EndOfLog() const;
  // The row `rows` rows below `from` (above it when negative), stopping at
  // the first and the last row of the log.
  Row RowsOn(Row from, int rows) const;
  // Rows in a page: what Page Up and Page Down move by.
  int PageRows() const;
  // Where the top line's first row starts on screen: the top margin above the
  // first line of the log, else the rows of the top line above the screen.
  qreal TopLineY() const;

  Row Bottom() const;
  Row TopEndingAt(int line, qreal below, qreal visible) const;
  void SetTop(Row top);
  void ScrollRows(int rows);
  void Relayout() const;
  // Lays out again now and sets the scroll bar, after a resize or a new font.
  void RelayoutNow();
  void ScheduleRelayout();
  void UpdateScrollBar();
  void EnsureCaretVisible();
  Position HitTest(QPoint point) const;
  // Which wrapped row of its line the caret is on.
  int RowOfCaret() const;
  // Where the caret's row is on screen; nothing when it is off screen.
  bool CaretRow(int* line, int* row, qreal* top) const;

  // One step of the operator's: `removed` was the text from `from` on, and
  // `inserted` took its place, each as its lines (a line may hold a lone LF).
  struct Edit {
    Position from;
    QStringList removed;
    QStringList inserted;
    bool typed = false;
  };
  static Position EndOf(Position from, const QStringList& lines);
  QStringList SelectedLines() const;
  Position SelectionStart() const { return std::min(anchor_, caret_); }
  Position SelectionEnd() const { return std::max(anchor_, caret_); }
  // Puts `lines` in place of the text from `from` to `to`; returns where they end.
  Position Replace(Position from, Position to, const QStringList& lines);
  // Replaces the selection with `lines` as one step that can be undone.
  void ReplaceSelection(const QStringList& lines, bool typed);
  void InsertText(const QString& text, bool typed = false);
  void DeleteSelection();
  void SelectRowOnScreen();
  void MoveCaret(QKeyEvent* event);
  void RestartBlink();
  // Lets the oldest lines go when the log holds more than its bound.
  void Trim();
  // The `count` lines after the note leave and the note says so.
  void DropLines(int count);
  QString LeftNote() const;

  LineStore store_;
  bool readOnly_ = false;
  int limit_ = 0;
  int noteLines_ = 0;
  qint64 left_ = 0;
  qint64 hold_ = -1;
  std::function<QString(qint64)> leftNote_;

  // Scrolling: the top of the screen, and whether the view follows new lines.
  mutable Row top_;
  mutable bool follow_ = true;
  mutable bool relayoutPending_ = false;
  bool settingBar_ = false;

  Position caret_;
  Position anchor_;
  qreal wantedX_ = -1;
  bool caretShown_ = false;
  int blinkTimer_ = 0;
  bool selecting_ = false;

  std::vector<Edit> undo_;
  std::vector<Edit> redo_;

  // Layouts of the lines near the screen, keyed by line; cleared when they
  // grow many, when the width or font changes, or when lines move.
  mutable std::unordered_map<int, std::unique_ptr<QTextLayout>> layouts_;
  mutable qreal layoutWidth_ = -1;
};

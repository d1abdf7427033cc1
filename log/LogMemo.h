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
//
// The box is the widget alone; its parts stand apart:
//   LogText       the text, its bound, the caret, the selection and the undo
//                 steps (Qt Core alone, in tarvel_log)
//   LogLayout     the lines laid out and where their rows fall on screen
//   LogPainter    painting the rows on screen
//   LogMemo.cpp   the box: a sink for the log functions, scrolling, the caret
//                 blinking and kept in view
//   LogMemoInput.cpp  the operator's keys (a table), mouse, clipboard and menu
#include <QAbstractScrollArea>
#include <QStringList>
#include <functional>

#include "log/LineStore.h"
#include "log/LogLayout.h"
#include "log/LogSink.h"
#include "log/LogText.h"

class LogMemo : public QAbstractScrollArea, public LogSink, private LogText::Watcher {
  Q_OBJECT
 public:
  enum LineWrapMode { NoWrap, WidgetWidth };

  // A place in the text: a line and a character offset in it.
  using Position = LogPosition;
  // A row on screen: a line and which of its wrapped rows.
  using Row = LogRow;

  explicit LogMemo(QWidget* parent = nullptr);
  ~LogMemo() override;

  int LineCount() const override { return text_.LineCount(); }
  QString Line(int index) const { return text_.Line(index); }
  QStringList Lines() const;
  const LineStore& Store() const { return text_.Store(); }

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
  int LineLimit() const { return text_.LineLimit(); }
  // What the note says after its first sentence, given the number of the
  // first line kept (see LineNumber); called whenever lines leave.
  void SetLeftNote(std::function<QString(qint64 firstKept)> note) {
    text_.SetLeftNote(std::move(note));
  }
  // Lines before the first that is kept: the note, once lines have left.
  int NoteLines() const { return text_.NoteLines(); }
  // Lines that have left the log from the front.
  qint64 LinesLeft() const { return text_.LinesLeft(); }
  // Every line appended has a number, counted from 0 for the first line ever
  // appended; it stays while lines leave. The note has none (-1).
  qint64 LineNumber(int index) const { return text_.LineNumber(index); }
  // Where the line with `number` is now (LineCount() for the next line to
  // come); -1 when it has left.
  int IndexOf(qint64 number) const { return text_.IndexOf(number); }
  // The number the next line appended gets.
  qint64 NextLineNumber() const { return text_.NextLineNumber(); }
  // Lines from `number` on stay whatever the bound (a run being recorded);
  // ReleaseHold lets them go again.
  void HoldFrom(qint64 number) { text_.HoldFrom(number); }
  void ReleaseHold();

  bool isReadOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly);
  // Long lines always wrap at the box's width.
  LineWrapMode lineWrapMode() const { return WidgetWidth; }

  // The operator's caret and selection.
  Position CaretPosition() const { return text_.Caret(); }
  void SetCaretPosition(Position caret, bool keepAnchor = false);
  bool HasSelection() const { return text_.HasSelection(); }
  // Lines of a selection are joined by LF, as the clipboard expects.
  QString SelectedText() const { return text_.SelectedText(); }
  void SelectAll();
  void Copy() const;

  // What the operator typed, pasted or deleted, step by step (Ctrl+Z,
  // Ctrl+Shift+Z). The station's own lines are not steps: they only ever go
  // on at the end, so the steps' places stay where they were.
  bool CanUndo() const { return text_.CanUndo(); }
  bool CanRedo() const { return text_.CanRedo(); }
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
  // What the text tells its view (LogText::Watcher).
  void LineChanged(int line) override;
  void LinesMoved() override;
  void LinesLeft(int gone, int shift) override;

  // ---- scrolling (LogMemo.cpp)
  // Rows in a page: what Page Up and Page Down move by.
  int PageRows() const;
  void SetTop(Row top);
  void ScrollRows(int rows);
  void Relayout() const;
  // Lays out again now and sets the scroll bar, after a resize or a new font.
  void RelayoutNow();
  void ScheduleRelayout();
  void UpdateScrollBar();
  void EnsureCaretVisible();
  // Where the caret's row is on screen; false when it is off screen.
  bool CaretRow(qreal* top) const;
  Position HitTest(QPoint point) const;
  // After an edit of the operator's: the caret shown where the edit ended.
  void ShowEdit();
  void RestartBlink();

  // ---- the operator's input (LogMemoInput.cpp)
  // The keys, each a small function that the table in keyPressEvent names.
  void SelectAllKey(QKeyEvent*) { SelectAll(); }
  void CopyKey(QKeyEvent*) { Copy(); }
  void UndoKey(QKeyEvent*) { Undo(); }
  void RedoKey(QKeyEvent*) { Redo(); }
  void CutKey(QKeyEvent*);
  void PasteKey(QKeyEvent*);
  void MoveCaretKey(QKeyEvent* event);
  void SelectFromScreenKey(QKeyEvent* event);
  void ScrollKey(QKeyEvent* event);
  void NewLineKey(QKeyEvent*);
  void DeleteKey(QKeyEvent* event);
  void TypeKey(QKeyEvent* event);
  // Where the caret keys take it from `p`.
  Position CaretMovedBy(QKeyEvent* event, Position p);
  void SelectRowOnScreen();
  void ReplaceSelection(const QStringList& lines, bool typed);
  void InsertText(const QString& text, bool typed = false);
  void DeleteSelection();

  LogText text_{this};
  LogLayout layout_{text_, *this};
  bool readOnly_ = false;

  // Scrolling: the top of the screen, and whether the view follows new lines.
  mutable Row top_;
  mutable bool follow_ = true;
  mutable bool relayoutPending_ = false;
  bool settingBar_ = false;

  qreal wantedX_ = -1;  // where vertical moves keep the caret, once set
  bool caretShown_ = false;
  int blinkTimer_ = 0;
  bool selecting_ = false;
};

#pragma once
// The text of a log apart from how it is shown: its lines (in a LineStore),
// their bound and numbers, the operator's caret and selection, and the steps
// the operator can undo. Qt Core alone; LogMemo lays it out, paints and
// scrolls it, and is told through a Watcher which lines changed or moved.
//
// Only the pair CR LF separates lines in appended text; a lone CR or LF stays
// inside its line. A log may keep a bounded number of lines: past the bound
// the oldest leave, a block at a time, and line 0 becomes a note that says so
// (and, from its owner, where they can be read again). Lines keep their number
// while others leave, so that whoever notes where something starts finds it
// again.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <vector>

#include "log/LineStore.h"

// A place in the text: a line and a character offset in it.
struct LogPosition {
  int line = 0;
  int column = 0;
  auto operator<=>(const LogPosition&) const = default;
};

class LogText {
 public:
  using Position = LogPosition;

  // What a view that keeps something per line (a layout) is told.
  class Watcher {
   public:
    virtual ~Watcher() = default;
    // Line `line` has another text; every line kept its index.
    virtual void LineChanged(int line) = 0;
    // Lines came or went before the end: a line may have another index now.
    virtual void LinesMoved() = 0;
    // The lines before index `gone` left or became the note; every line from
    // `gone` on is now `shift` lines further up.
    virtual void LinesLeft(int gone, int shift) = 0;
  };

  explicit LogText(Watcher* watcher = nullptr) : watcher_(watcher) {}
  LogText(const LogText&) = delete;
  LogText& operator=(const LogText&) = delete;

  int LineCount() const { return store_.Count(); }
  QString Line(int index) const { return store_.Line(index); }
  const LineStore& Store() const { return store_; }
  // Characters in line `line`.
  int LineLength(int line) const { return static_cast<int>(store_.Line(line).size()); }
  // Just after the last character of the last line.
  Position EndOfLog() const;

  // Appends one line per piece of `text` between CR LF pairs; returns the
  // index of the first line added (-1 when the bound let it go at once).
  int Append(const QString& text);
  // Appends `suffix` to the end of line `index`; false when there is no such line.
  bool AppendToLine(int index, const QString& suffix);
  // Every line goes, with the caret, the selection and the steps; the numbers
  // go on from where they were, so a line noted before stays gone.
  void Clear();

  // The most lines kept below the note (0: every line). Past it the oldest
  // lines leave until a sixteenth of the bound is free again, so that they
  // leave in blocks; lines from the held one on never leave.
  void SetLineLimit(int lines);
  int LineLimit() const { return limit_; }
  // What the note says after its first sentence, given the number of the
  // first line kept; called whenever lines leave.
  void SetLeftNote(std::function<QString(qint64 firstKept)> note) { leftNote_ = std::move(note); }
  int NoteLines() const { return noteLines_; }
  qint64 LinesLeft() const { return left_; }
  qint64 LineNumber(int index) const {
    return index < noteLines_ ? -1 : left_ + index - noteLines_;
  }
  int IndexOf(qint64 number) const {
    return number < left_ ? -1 : static_cast<int>(number - left_) + noteLines_;
  }
  qint64 NextLineNumber() const { return left_ + LineCount() - noteLines_; }
  void HoldFrom(qint64 number) { hold_ = number; }
  void ReleaseHold();

  // The caret, and the anchor where the selection starts (the caret's other end).
  Position Caret() const { return caret_; }
  Position Anchor() const { return anchor_; }
  // Both are kept inside the text.
  void SetCaret(Position caret, bool keepAnchor = false);
  void Select(Position anchor, Position caret);
  void SelectAll();
  bool HasSelection() const { return anchor_ != caret_; }
  Position SelectionStart() const { return std::min(anchor_, caret_); }
  Position SelectionEnd() const { return std::max(anchor_, caret_); }
  QStringList SelectedLines() const;
  // Lines of a selection are joined by LF, as the clipboard expects.
  QString SelectedText() const { return SelectedLines().join(QChar('\n')); }

  // The operator's edits, each a step that can be undone; the caret ends
  // after what was put in. Each returns false when it changed nothing.
  // Characters typed one after another are one step, as in any text box.
  bool ReplaceSelection(const QStringList& lines, bool typed);
  // CR LF or a lone LF starts a new line.
  bool InsertText(const QString& text, bool typed = false);
  bool DeleteSelection();
  // What comes back in an undo is selected, as it was before it went.
  bool Undo();
  bool Redo();
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }

 private:
  // One step of the operator's: `removed` was the text from `from` on, and
  // `inserted` took its place, each as its lines (a line may hold a lone LF).
  struct Edit {
    Position from;
    QStringList removed;
    QStringList inserted;
    bool typed = false;
  };
  static Position EndOf(Position from, const QStringList& lines);
  Position Clamped(Position p) const;
  // Puts `lines` in place of the text from `from` to `to`; the caret and the
  // anchor go where they end.
  Position Replace(Position from, Position to, const QStringList& lines);
  // Lets the oldest lines go when the log holds more than its bound.
  void Trim();
  // The `count` lines after the note leave and the note says so.
  void DropLines(int count);
  QString LeftNote() const;

  Watcher* watcher_;
  LineStore store_;
  int limit_ = 0;
  int noteLines_ = 0;
  qint64 left_ = 0;
  qint64 hold_ = -1;
  std::function<QString(qint64)> leftNote_;

  Position caret_;
  Position anchor_;
  std::vector<Edit> undo_;
  std::vector<Edit> redo_;
};

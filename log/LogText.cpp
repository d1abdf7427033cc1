/*
 * Keeps lines, caret, selection and undo steps in agreement while text arrives and old lines
 * leave. New lines go into store_ and then through Trim, where DropLines may shift the caret, the
 * anchor and both step stacks to the new indices. The operator's edits pass through
 * ReplaceSelection, which records a step, to Replace, which changes the text; Undo and Redo call
 * Replace directly and move the step between the stacks. Edits do not trim, so lines they add
 * count at the next append.
 */
#include "log/LogText.h"

namespace {

// The operator's steps that can be undone.
constexpr size_t kMaxUndoSteps = 200;

}  // namespace

// Needs at least one line, as the index would otherwise be -1; SelectAll checks this first.
LogText::Position LogText::EndOfLog() const {
  const int last = LineCount() - 1;
  return {last, LineLength(last)};
}

int LogText::Append(const QString& text) {
  const int first = store_.AppendText(text);
  // Trim can shift the index but not the number, so the number is noted first and turned back into
  // an index afterwards.
  const qint64 number = LineNumber(first);
  Trim();
  return IndexOf(number);
}

bool LogText::AppendToLine(int index, const QString& suffix) {
  if (!store_.AppendToLine(index, suffix)) return false;
  if (watcher_) watcher_->LineChanged(index);
  return true;
}

void LogText::Clear() {
  // Must come before the resets below, as it is worked out from the line count and noteLines_.
  left_ = NextLineNumber();
  noteLines_ = 0;
  store_.Clear();
  caret_ = anchor_ = {};
  undo_.clear();
  redo_.clear();
}

// ---- the bound

void LogText::SetLineLimit(int lines) {
  limit_ = std::max(0, lines);
  Trim();
}

void LogText::ReleaseHold() {
  hold_ = -1;
  Trim();
}

QString LogText::LeftNote() const {
  QString note =
      QStringLiteral("Earlier lines have left this log (it keeps the last %1).").arg(limit_);
  const QString more = leftNote_ ? leftNote_(left_) : QString();
  return more.isEmpty() ? note : note + QChar(' ') + more;
}

void LogText::Trim() {
  const int kept = LineCount() - noteLines_;
  if (limit_ <= 0 || kept <= limit_) return;
  // Down to the bound less a block: the next lines leave a block later.
  const int block = std::max(1, limit_ / 16);
  // With a limit of 160 the block is 10, so the 161st line makes 11 leave and 150 stay.
  qint64 leaving = kept - std::max(1, limit_ - block);
  if (hold_ >= 0) leaving = std::min(leaving, hold_ - left_);
  if (leaving > 0) DropLines(static_cast<int>(leaving));
}

void LogText::DropLines(int count) {
  const int gone = noteLines_ + count;  // lines before the first kept, before they leave
  if (noteLines_ == 0) {
    // The first line that leaves makes room for the note.
    store_.Remove(1, count - 1);
    noteLines_ = 1;
  } else {
    store_.Remove(1, count);
  }
  // Moved on before LeftNote runs, which passes it to the owner's callback.
  left_ += count;
  store_.Replace(0, LeftNote());
  // If 11 lines leave and there is no note yet, gone is 11 and shift 10, as one slot becomes the
  // note; with a note, they are 12 and 11. Either way the first kept line lands at index 1.
  const int shift = gone - noteLines_;
  // Whatever pointed into what left points at the first line kept.
  auto moved = [&](Position p) {
    return p.line < gone ? Position{noteLines_, 0} : Position{p.line - shift, p.column};
  };
  caret_ = moved(caret_);
  anchor_ = moved(anchor_);
  // A step of the operator's in what left cannot be undone or redone, nor any
  // step that only that one made possible.
  for (std::vector<Edit>* steps : {&undo_, &redo_}) {
    // A step is reached only through those nearer the back, so the one found goes with all before
    // it; if none is found, base() is begin() and nothing is erased.
    auto last = std::find_if(steps->rbegin(), steps->rend(),
                             [&](const Edit& e) { return e.from.line < gone; });
    steps->erase(steps->begin(), last.base());
    for (Edit& e : *steps) e.from.line -= shift;
  }
  if (watcher_) watcher_->LinesLeft(gone, shift);
}

// ---- caret and selection

LogText::Position LogText::Clamped(Position p) const {
  // std::clamp needs an upper bound not below the lower one, which LineCount() - 1 would break
  // here.
  if (LineCount() == 0) return {};
  p.line = std::clamp(p.line, 0, LineCount() - 1);
  p.column = std::clamp(p.column, 0, LineLength(p.line));
  return p;
}

void LogText::SetCaret(Position caret, bool keepAnchor) {
  caret_ = Clamped(caret);
  if (!keepAnchor) anchor_ = caret_;
}

void LogText::Select(Position anchor, Position caret) {
  anchor_ = Clamped(anchor);
  caret_ = Clamped(caret);
}

void LogText::SelectAll() {
  if (LineCount() == 0) return;
  anchor_ = {};
  caret_ = EndOfLog();
}

QStringList LogText::SelectedLines() const {
  const Position from = SelectionStart();
  const Position to = SelectionEnd();
  // A selected line break alone gives two empty strings, so an empty list means no selection.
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

// ---- the operator's edits

LogText::Position LogText::EndOf(Position from, const QStringList& lines) {
  if (lines.size() <= 1) return {from.line, from.column + static_cast<int>(lines.value(0).size())};
  return {from.line + static_cast<int>(lines.size()) - 1, static_cast<int>(lines.last().size())};
}

LogText::Position LogText::Replace(Position from, Position to, const QStringList& lines) {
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
  if (watcher_) {
    // Equal counts still report a move, since several lines changed and LineChanged names just
    // one.
    if (removedLines != 0 || addedLines != 0) {
      watcher_->LinesMoved();
    } else {
      watcher_->LineChanged(from.line);
    }
  }
  const Position end = EndOf(from, pieces);
  caret_ = anchor_ = end;
  return end;
}

bool LogText::ReplaceSelection(const QStringList& lines, bool typed) {
  const Position from = SelectionStart();
  const Position to = SelectionEnd();
  const QStringList removed = SelectedLines();
  // Two empty pieces are a line break and so count as a change.
  if (removed.isEmpty() && lines.join(QString()).isEmpty() && lines.size() <= 1) return false;
  Replace(from, to, lines);
  redo_.clear();
  // Typing b at 0:5 right after a at 0:4 extends that step to ab; a caret moved elsewhere fails
  // the position test and starts a new step.
  if (typed && removed.isEmpty() && lines.size() == 1 && !undo_.empty() && undo_.back().typed &&
      EndOf(undo_.back().from, undo_.back().inserted) == from) {
    undo_.back().inserted.last() += lines.first();
    return true;
  }
  if (undo_.size() >= kMaxUndoSteps) undo_.erase(undo_.begin());
  undo_.push_back({from, removed, lines, typed && lines.size() == 1});
  return true;
}

bool LogText::InsertText(const QString& text, bool typed) {
  return ReplaceSelection(
      QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QChar('\n')),
      typed);
}

bool LogText::DeleteSelection() { return HasSelection() && ReplaceSelection({}, false); }

bool LogText::Undo() {
  if (undo_.empty()) return false;
  Edit step = std::move(undo_.back());
  undo_.pop_back();
  const Position end = Replace(step.from, EndOf(step.from, step.inserted), step.removed);
  anchor_ = step.from;
  caret_ = end;
  // Keeps later typing from joining this step once it is redone.
  step.typed = false;
  redo_.push_back(std::move(step));
  return true;
}

bool LogText::Redo() {
  if (redo_.empty()) return false;
  Edit step = std::move(redo_.back());
  redo_.pop_back();
  Replace(step.from, EndOf(step.from, step.removed), step.inserted);
  // Needs no check against kMaxUndoSteps: a step only changes stacks, and both together never hold
  // more.
  undo_.push_back(std::move(step));
  return true;
}

// What the operator does to a log: the keys (a table of small functions), the
// mouse, the wheel, the input method, the clipboard and the context menu.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>
#include <iterator>

#include "log/LogMemo.h"

namespace {

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QChar('_'); }

// The keys that move the caret (and, with Shift, extend the selection).
bool MovesCaret(const QKeyEvent* event) {
  switch (event->key()) {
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

bool ShiftMovesCaret(const QKeyEvent* event) {
  return MovesCaret(event) && (event->modifiers() & Qt::ShiftModifier);
}

// The keys a read-only log scrolls by.
bool Scrolls(const QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      return true;
    default:
      return false;
  }
}

bool IsSelectAll(const QKeyEvent* event) { return event->matches(QKeySequence::SelectAll); }
bool IsCopy(const QKeyEvent* event) { return event->matches(QKeySequence::Copy); }
bool IsUndo(const QKeyEvent* event) { return event->matches(QKeySequence::Undo); }
// Ctrl+Shift+Z redoes also where the platform's redo is another key.
bool IsRedo(const QKeyEvent* event) {
  return event->matches(QKeySequence::Redo) ||
         (event->key() == Qt::Key_Z &&
          (event->modifiers() & ~Qt::KeypadModifier) == (Qt::ControlModifier | Qt::ShiftModifier));
}
bool IsCut(const QKeyEvent* event) { return event->matches(QKeySequence::Cut); }
bool IsPaste(const QKeyEvent* event) { return event->matches(QKeySequence::Paste); }
bool IsNewLine(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}
bool IsDelete(const QKeyEvent* event) {
  return event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
}
// Printable text without Ctrl or Alt. Tab and Shift+Tab move the focus on (the
// window does that before the key gets here); a tab character comes only with
// pasted text.
bool IsTyped(const QKeyEvent* event) {
  const QString typed = event->text();
  return !typed.isEmpty() && typed[0].isPrint() &&
         !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

}  // namespace

// ---- the keys

void LogMemo::keyPressEvent(QKeyEvent* event) {
  // Which logs a key works in: every log, a read-only one, or one that is edited.
  enum class In { Any, ReadOnly, Editable };
  struct Binding {
    In in;
    bool (*matches)(const QKeyEvent*);
    void (LogMemo::*run)(QKeyEvent*);
  };
  // The first binding that matches runs; a key none matches goes to the parent.
  // A read-only log scrolls with the keys and selects with Shift and them; the
  // text stays as it is.
  static const Binding kBindings[] = {
      {In::Any, IsSelectAll, &LogMemo::SelectAllKey},
      {In::Any, IsCopy, &LogMemo::CopyKey},
      {In::ReadOnly, ShiftMovesCaret, &LogMemo::SelectFromScreenKey},
      {In::ReadOnly, Scrolls, &LogMemo::ScrollKey},
      {In::Editable, IsUndo, &LogMemo::UndoKey},
      {In::Editable, IsRedo, &LogMemo::RedoKey},
      {In::Editable, IsCut, &LogMemo::CutKey},
      {In::Editable, IsPaste, &LogMemo::PasteKey},
      {In::Editable, MovesCaret, &LogMemo::MoveCaretKey},
      {In::Editable, IsNewLine, &LogMemo::NewLineKey},
      {In::Editable, IsDelete, &LogMemo::DeleteKey},
      {In::Editable, IsTyped, &LogMemo::TypeKey},
  };
  const In here = readOnly_ ? In::ReadOnly : In::Editable;
  const auto binding = std::find_if(std::begin(kBindings), std::end(kBindings), [&](const auto& b) {
    return (b.in == In::Any || b.in == here) && b.matches(event);
  });
  if (binding == std::end(kBindings)) {
    event->ignore();
    return;
  }
  (this->*binding->run)(event);
}

LogMemo::Position LogMemo::CaretMovedBy(QKeyEvent* event, Position p) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  switch (event->key()) {
    case Qt::Key_Left:
      if (ctrl || p.column > 0) return {p.line, layout_.PreviousCharacter(p, ctrl)};
      return p.line > 0 ? Position{p.line - 1, text_.LineLength(p.line - 1)} : p;
    case Qt::Key_Right:
      if (ctrl || p.column < text_.LineLength(p.line))
        return {p.line, layout_.NextCharacter(p, ctrl)};
      return p.line < LineCount() - 1 ? Position{p.line + 1, 0} : p;
    case Qt::Key_Home:
      return ctrl ? Position{} : Position{p.line, layout_.RowStart(p)};
    case Qt::Key_End:
      return ctrl ? text_.EndOfLog() : Position{p.line, layout_.RowEnd(p)};
    default: {
      // Up, Down and the page keys keep the caret near where it stood across.
      const int page = PageRows();
      const int steps = event->key() == Qt::Key_Up       ? -1
                        : event->key() == Qt::Key_Down   ? 1
                        : event->key() == Qt::Key_PageUp ? -page
                                                         : page;
      if (wantedX_ < 0) wantedX_ = layout_.XOf(p);
      const Row to = layout_.RowsOn({p.line, layout_.RowOf(p)}, steps);
      if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) ScrollRows(steps);
      return layout_.At(to, wantedX_);
    }
  }
}

void LogMemo::MoveCaretKey(QKeyEvent* event) {
  const bool vertical = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                        event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
  const Position p = CaretMovedBy(event, CaretPosition());
  if (!vertical) wantedX_ = -1;
  SetCaretPosition(p, event->modifiers() & Qt::ShiftModifier);
  EnsureCaretVisible();
}

void LogMemo::SelectFromScreenKey(QKeyEvent* event) {
  if (!HasSelection()) SelectRowOnScreen();
  MoveCaretKey(event);
}

void LogMemo::ScrollKey(QKeyEvent* event) {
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
    default:  // End
      SetCaretPosition(text_.EndOfLog());
      SetTop(layout_.Bottom());
      return;
  }
}

void LogMemo::CutKey(QKeyEvent*) {
  Copy();
  DeleteSelection();
}

void LogMemo::PasteKey(QKeyEvent*) { InsertText(QGuiApplication::clipboard()->text()); }

void LogMemo::NewLineKey(QKeyEvent*) { InsertText(QStringLiteral("\n")); }

void LogMemo::DeleteKey(QKeyEvent* event) {
  // Without a selection the key selects the character (or line break) it
  // deletes, before or after the caret.
  if (!HasSelection()) {
    const Position caret = CaretPosition();
    const bool back = event->key() == Qt::Key_Backspace;
    if (back && caret.column > 0) {
      text_.Select({caret.line, layout_.PreviousCharacter(caret)}, caret);
    } else if (back && caret.line > 0) {
      text_.Select({caret.line - 1, text_.LineLength(caret.line - 1)}, caret);
    } else if (!back && caret.column < text_.LineLength(caret.line)) {
      text_.Select({caret.line, layout_.NextCharacter(caret)}, caret);
    } else if (!back && caret.line + 1 < LineCount()) {
      text_.Select({caret.line + 1, 0}, caret);
    }
  }
  DeleteSelection();
}

void LogMemo::TypeKey(QKeyEvent* event) { InsertText(event->text(), true); }

// ---- the operator's edits

void LogMemo::ReplaceSelection(const QStringList& lines, bool typed) {
  if (!readOnly_ && text_.ReplaceSelection(lines, typed)) ShowEdit();
}

void LogMemo::InsertText(const QString& text, bool typed) {
  if (!readOnly_ && text_.InsertText(text, typed)) ShowEdit();
}

void LogMemo::DeleteSelection() {
  if (!readOnly_ && text_.DeleteSelection()) ShowEdit();
}

void LogMemo::SelectRowOnScreen() {
  // The selection starts at the first row on screen when the caret is not on it.
  qreal top = 0;
  if (LineCount() == 0 || CaretRow(&top)) return;
  Relayout();
  SetCaretPosition({top_.line, layout_.Of(top_.line).lineAt(top_.row).textStart()});
}

// ---- the mouse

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
  // What is selected is offered as the primary selection, where there is one.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (HasSelection() && clipboard->supportsSelection())
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

void LogMemo::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = HitTest(event->position().toPoint());
  const QString text = text_.Line(at.line);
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
    QAction* cut = menu.addAction(tr("Cu&t"), this, [this] { CutKey(nullptr); });
    cut->setEnabled(HasSelection());
  }
  menu.addAction(tr("&Copy"), this, [this] { Copy(); })->setEnabled(HasSelection());
  if (!readOnly_) {
    menu.addAction(tr("&Paste"), this, [this] { PasteKey(nullptr); })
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

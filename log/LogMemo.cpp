#include "log/LogMemo.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// The text box would start a new block at a lone CR or LF, so they are kept
// as their visible control pictures and given back as they came.
constexpr QChar kCrPicture(0x240D);
constexpr QChar kLfPicture(0x240A);

QString ToDisplay(QString piece) {
  piece.replace(QChar('\r'), kCrPicture);
  piece.replace(QChar('\n'), kLfPicture);
  return piece;
}

QString FromDisplay(QString text) {
  text.replace(kCrPicture, QChar('\r'));
  text.replace(kLfPicture, QChar('\n'));
  return text;
}

}  // namespace

LogMemo::LogMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The operator may type into an editable log: then it holds lines of its own.
  connect(document(), &QTextDocument::contentsChange, this, [this](int, int, int added) {
    if (added > 0) empty_ = false;
  });
}

int LogMemo::LineCount() const { return empty_ ? 0 : document()->blockCount(); }

QString LogMemo::Line(int index) const {
  if (index < 0 || index >= LineCount()) return {};
  return FromDisplay(document()->findBlockByNumber(index).text());
}

QStringList LogMemo::Lines() const {
  QStringList lines;
  const int count = LineCount();
  lines.reserve(count);
  for (QTextBlock b = document()->begin(); b.isValid() && lines.size() < count; b = b.next())
    lines.append(FromDisplay(b.text()));
  return lines;
}

int LogMemo::Append(const QString& text) {
  QScrollBar* bar = verticalScrollBar();
  const bool atBottom = bar->value() == bar->maximum();
  const int first = LineCount();
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  qsizetype from = 0;
  for (;;) {
    const qsizetype crlf = text.indexOf(QLatin1String("\r\n"), from);
    const QString piece = text.mid(from, crlf < 0 ? -1 : crlf - from);
    if (empty_) {
      empty_ = false;
    } else {
      cursor.insertBlock();
    }
    if (!piece.isEmpty()) cursor.insertText(ToDisplay(piece));
    if (crlf < 0) break;
    from = crlf + 2;
  }
  if (atBottom) bar->setValue(bar->maximum());
  return first;
}

bool LogMemo::AppendToLine(int index, const QString& suffix) {
  if (index < 0 || index >= LineCount()) return false;
  QTextCursor cursor(document()->findBlockByNumber(index));
  cursor.movePosition(QTextCursor::EndOfBlock);
  cursor.insertText(ToDisplay(suffix));
  return true;
}

void LogMemo::ClearLines() {
  clear();
  empty_ = true;
}

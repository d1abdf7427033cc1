#pragma once
// A multi-line text box that holds a log: an ordered list of lines numbered
// from 0. Only the pair CR LF separates lines in appended text; a lone CR or LF
// stays inside its line. Appending and marking touch one line only, so they
// cost the same in a log of a million lines as in an empty one.
#include <QPlainTextEdit>
#include <QStringList>

class LogMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit LogMemo(QWidget* parent = nullptr);

  int LineCount() const;
  QString Line(int index) const;
  QStringList Lines() const;

  // Appends one line per piece of `text` between CR LF pairs; returns the
  // index of the first line added.
  int Append(const QString& text);
  // Appends `suffix` to the end of line `index`; false when there is no such line.
  bool AppendToLine(int index, const QString& suffix);
  void ClearLines();

 private:
  bool empty_ = true;  // the document's one empty block is not a line yet
};

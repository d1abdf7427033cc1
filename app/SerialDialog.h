#pragma once
// The small dialogs that take what a barcode scanner types before a run: the
// board under test's serial number, and the operator's badge or name. The
// scanner types and presses Enter; Esc cancels. Both go by the same rules: a
// pattern the text must match whole, shown to the operator as an example,
// never as the expression.
#include <QDialog>
#include <QRegularExpression>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

// What one kind of scan says, and what it checks beyond the pattern.
struct ScanTexts {
  QString title;
  QString prompt;       // without an example
  QString promptLike;   // %1: the example
  QString empty;        // nothing was scanned
  QString refused;      // %1: the text; the pattern refused it, no example given
  QString refusedLike;  // %1: the text, %2: the example
  // After a refusal, whatever was scanned.
  QString again = QStringLiteral(" Scan again, or press Esc to cancel the run.");
  QString accept;  // the button that takes the text
  // Checks the text before the pattern, and may tidy it (trim it); returns
  // why it is refused, or nothing.
  std::function<QString(QString&)> check;
};

class ScanDialog : public QDialog {
  Q_OBJECT
 public:
  // `pattern` empty: any text that is not empty. `example`, a text that the
  // pattern takes, tells the operator what to scan.
  ScanDialog(QWidget* parent, ScanTexts texts, const QString& pattern, const QString& example);

  QLineEdit* Edit() const { return edit_; }
  QLabel* Problem() const { return problem_; }
  // What was taken, after the check's tidying.
  QString Text() const { return text_; }

  void accept() override;

 private:
  // Makes the dialog tall enough for every line of its message at its width.
  void FitHeight();

  ScanTexts texts_;
  QString pattern_;
  QString example_;
  QRegularExpression whole_;
  QLineEdit* edit_;
  QLabel* problem_;
  QString text_;
};

class SerialDialog : public ScanDialog {
  Q_OBJECT
 public:
  SerialDialog(QWidget* parent, const QString& pattern, const QString& example = {});
  QString Serial() const { return Text(); }
};

// Shows the dialog; nothing when the operator cancelled.
std::optional<QString> AskSerial(QWidget* parent, const QString& pattern,
                                 const QString& example = {});

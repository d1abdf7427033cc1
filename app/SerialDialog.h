#pragma once
// The small dialog that asks for the board under test's serial number before
// a run. A barcode scanner types the number and presses Enter; Esc cancels.
#include <QDialog>
#include <QRegularExpression>
#include <optional>

class QLabel;
class QLineEdit;

class SerialDialog : public QDialog {
  Q_OBJECT
 public:
  // `pattern` empty: any serial that is not empty. `example`, a serial that
  // the pattern takes, tells the operator what a serial looks like.
  SerialDialog(QWidget* parent, const QString& pattern, const QString& example = {});

  QLineEdit* Edit() const { return edit_; }
  QLabel* Problem() const { return problem_; }
  QString Serial() const { return serial_; }

  void accept() override;

 private:
  // Makes the dialog tall enough for every line of its message at its width.
  void FitHeight();

  QString pattern_;
  QString example_;
  QRegularExpression whole_;
  QLineEdit* edit_;
  QLabel* problem_;
  QString serial_;
};

// Shows the dialog; nothing when the operator cancelled.
std::optional<QString> AskSerial(QWidget* parent, const QString& pattern,
                                 const QString& example = {});

#include "app/SerialDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

SerialDialog::SerialDialog(QWidget* parent, const QString& pattern)
    : QDialog(parent),
      pattern_(pattern),
      whole_(QRegularExpression::anchoredPattern(pattern)),
      edit_(new QLineEdit(this)),
      problem_(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Board under test"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Serial number of the board under test:"), this));
  layout->addWidget(edit_);
  QPalette red = problem_->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  problem_->setPalette(red);
  problem_->setWordWrap(true);
  problem_->hide();
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Run"));
  connect(buttons, &QDialogButtonBox::accepted, this, &SerialDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SerialDialog::reject);
  layout->addWidget(buttons);
  edit_->setFocus();
}

void SerialDialog::accept() {
  const QString text = edit_->text();
  QString problem;
  if (text.isEmpty()) {
    problem = QStringLiteral("Scan or type the serial number, or press Esc to cancel the run.");
  } else if (text.contains(QChar(0))) {
    problem = QStringLiteral("A serial number cannot hold a NUL character.");
  } else if (!pattern_.isEmpty() && !whole_.match(text).hasMatch()) {
    problem = QStringLiteral(
                  "\"%1\" is not a serial number of the form %2. Scan again, or press "
                  "Esc to cancel the run.")
                  .arg(text, pattern_);
  }
  if (!problem.isEmpty()) {
    problem_->setText(problem);
    problem_->show();
    // The next scan replaces what is there.
    edit_->selectAll();
    edit_->setFocus();
    return;
  }
  serial_ = text;
  QDialog::accept();
}

std::optional<QString> AskSerial(QWidget* parent, const QString& pattern) {
  SerialDialog dialog(parent, pattern);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Serial();
}

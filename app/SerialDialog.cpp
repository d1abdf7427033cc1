#include "app/SerialDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

SerialDialog::SerialDialog(QWidget* parent, const QString& pattern, const QString& example)
    : QDialog(parent),
      pattern_(pattern),
      example_(example),
      whole_(QRegularExpression::anchoredPattern(pattern)),
      edit_(new QLineEdit(this)),
      problem_(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Board under test"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      example.isEmpty()
          ? QStringLiteral("Serial number of the board under test:")
          : QStringLiteral("Serial number of the board under test, like %1:").arg(example),
      this));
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
  // Wide enough for the longest message in three lines.
  setMinimumWidth(fontMetrics().averageCharWidth() * 44);
  edit_->setFocus();
}

void SerialDialog::FitHeight() {
  // A wrapped label asks for the height of its lines only at a given width:
  // the dialog's own minimum does not grow with it.
  layout()->activate();
  const int needed = layout()->totalHeightForWidth(width());
  setMinimumHeight(needed);
  if (height() < needed) resize(width(), needed);
}

void SerialDialog::accept() {
  const QString text = edit_->text();
  QString problem;
  if (text.isEmpty()) {
    problem = QStringLiteral("Scan or type the serial number, or press Esc to cancel the run.");
  } else if (text.contains(QChar(0))) {
    problem = QStringLiteral("A serial number cannot hold a NUL character.");
  } else if (!pattern_.isEmpty() && !whole_.match(text).hasMatch()) {
    // The operator is told what a serial looks like, not shown the expression.
    problem =
        (example_.isEmpty()
             ? QStringLiteral("\"%1\" is not a serial number that this station takes.").arg(text)
             : QStringLiteral("\"%1\" is not a serial number like %2.").arg(text, example_)) +
        QStringLiteral(" Scan again, or press Esc to cancel the run.");
  }
  if (!problem.isEmpty()) {
    problem_->setText(problem);
    problem_->show();
    FitHeight();
    // The next scan replaces what is there.
    edit_->selectAll();
    edit_->setFocus();
    return;
  }
  serial_ = text;
  QDialog::accept();
}

std::optional<QString> AskSerial(QWidget* parent, const QString& pattern, const QString& example) {
  SerialDialog dialog(parent, pattern, example);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Serial();
}

#include "app/SerialDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

ScanDialog::ScanDialog(QWidget* parent, ScanTexts texts, const QString& pattern,
                       const QString& example)
    : QDialog(parent),
      texts_(std::move(texts)),
      pattern_(pattern),
      example_(example),
      whole_(QRegularExpression::anchoredPattern(pattern)),
      edit_(new QLineEdit(this)),
      problem_(new QLabel(this)) {
  setWindowTitle(texts_.title);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  // What was scanned is shown as scanned: a badge or serial such as "<b>7</b>"
  // is no markup for the labels.
  auto* prompt =
      new QLabel(example.isEmpty() ? texts_.prompt : texts_.promptLike.arg(example), this);
  prompt->setTextFormat(Qt::PlainText);
  layout->addWidget(prompt);
  layout->addWidget(edit_);
  QPalette red = problem_->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  problem_->setPalette(red);
  problem_->setWordWrap(true);
  problem_->setTextFormat(Qt::PlainText);
  problem_->hide();
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(texts_.accept);
  connect(buttons, &QDialogButtonBox::accepted, this, &ScanDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ScanDialog::reject);
  layout->addWidget(buttons);
  // Wide enough for the longest message in three lines.
  setMinimumWidth(fontMetrics().averageCharWidth() * 44);
  edit_->setFocus();
}

void ScanDialog::FitHeight() {
  // A wrapped label asks for the height of its lines only at a given width:
  // the dialog's own minimum does not grow with it.
  layout()->activate();
  const int needed = layout()->totalHeightForWidth(width());
  setMinimumHeight(needed);
  if (height() < needed) resize(width(), needed);
}

void ScanDialog::accept() {
  QString text = edit_->text();
  // The kind's own check first (it may tidy the text), then the pattern.
  QString problem = texts_.check ? texts_.check(text) : QString();
  if (problem.isEmpty() && text.isEmpty()) {
    problem = texts_.empty;
  } else if (problem.isEmpty() && !pattern_.isEmpty() && !whole_.match(text).hasMatch()) {
    // The operator is told what to scan, not shown the expression.
    problem =
        (example_.isEmpty() ? texts_.refused.arg(text) : texts_.refusedLike.arg(text, example_)) +
        texts_.again;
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
  text_ = text;
  QDialog::accept();
}

namespace {

ScanTexts SerialTexts() {
  ScanTexts t;
  t.title = QStringLiteral("Board under test");
  t.prompt = QStringLiteral("Serial number of the board under test:");
  t.promptLike = QStringLiteral("Serial number of the board under test, like %1:");
  t.empty = QStringLiteral("Scan or type the serial number, or press Esc to cancel the run.");
  t.refused = QStringLiteral("\"%1\" is not a serial number that this station takes.");
  t.refusedLike = QStringLiteral("\"%1\" is not a serial number like %2.");
  t.accept = QStringLiteral("Run");
  t.check = [](QString& text) {
    return text.contains(QChar(0)) ? QStringLiteral("A serial number cannot hold a NUL character.")
                                   : QString();
  };
  return t;
}

}  // namespace

SerialDialog::SerialDialog(QWidget* parent, const QString& pattern, const QString& example)
    : ScanDialog(parent, SerialTexts(), pattern, example) {}

std::optional<QString> AskSerial(QWidget* parent, const QString& pattern, const QString& example) {
  SerialDialog dialog(parent, pattern, example);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Serial();
}

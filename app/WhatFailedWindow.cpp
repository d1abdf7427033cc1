#include "app/WhatFailedWindow.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QVBoxLayout>

#include "report/RunReport.h"

LinePictureView::LinePictureView(const RunRecord& record, QWidget* parent)
    : QWidget(parent), record_(record) {
  setObjectName(QStringLiteral("LinePicture"));
  setMinimumSize(360, 160);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void LinePictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  DrawLinePicture(painter, QRectF(rect()).adjusted(4, 4, -4, -4), MarkedLines(record_));
}

namespace {

QLabel* Text(const QString& name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QString FindingsText(const RunRecord& r) {
  if (r.findings.empty()) return QStringLiteral("The run's evidence names no line.");
  QStringList sentences;
  for (const FindingRecord& f : r.findings)
    sentences.append(QStringLiteral("\u2022 ") + f.sentence);
  return sentences.join(QLatin1Char('\n'));
}

}  // namespace

WhatFailedWindow::WhatFailedWindow(RunRecord record, QWidget* parent)
    : QWidget(parent, Qt::Window), record_(std::move(record)) {
  setObjectName(QStringLiteral("WhatFailed"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("What failed"));

  auto* layout = new QVBoxLayout(this);
  Serial = Text(
      QStringLiteral("Serial"),
      QStringLiteral("Serial: ") + (record_.hasSerial ? record_.serial : QStringLiteral("(none)")),
      this);
  QFont big = Serial->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  Serial->setFont(big);
  const QStringList failed = FailedSteps(record_);
  Steps = Text(QStringLiteral("FailedSteps"),
               QStringLiteral("Steps that failed: ") +
                   (failed.isEmpty() ? QStringLiteral("none") : failed.join(QStringLiteral("; "))),
               this);
  Findings = Text(QStringLiteral("Findings"), FindingsText(record_), this);
  Picture = new LinePictureView(record_, this);
  layout->addWidget(Serial);
  layout->addWidget(Steps);
  layout->addWidget(Findings);
  if (!record_.fixtureAlarm.isEmpty()) {
    QLabel* alarm = Text(QStringLiteral("Alarm"), record_.fixtureAlarm, this);
    alarm->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
    layout->addWidget(alarm);
  }
  layout->addWidget(Picture, 1);

  auto* buttons = new QHBoxLayout;
  SaveButton = new QPushButton(QStringLiteral("Save report..."), this);
  SaveButton->setObjectName(QStringLiteral("SaveReport"));
  PrintButton = new QPushButton(QStringLiteral("Print..."), this);
  PrintButton->setObjectName(QStringLiteral("PrintReport"));
  // Without a printer the dialog could only offer to print to a file, which
  // "Save report..." already does.
  if (QPrinterInfo::availablePrinterNames().isEmpty()) {
    PrintButton->setEnabled(false);
    PrintButton->setToolTip(QStringLiteral("No printer is set up on this computer."));
  }
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  buttons->addWidget(SaveButton);
  buttons->addWidget(PrintButton);
  buttons->addStretch(1);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(SaveButton, &QPushButton::clicked, this, &WhatFailedWindow::SaveClicked);
  connect(PrintButton, &QPushButton::clicked, this, &WhatFailedWindow::PrintClicked);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  resize(560, 480);
}

bool WhatFailedWindow::SaveReport(const QString& path) {
  QString error;
  if (WriteRunReport(path, record_, error)) return true;
  QMessageBox::warning(
      this, QStringLiteral("What failed"),
      QStringLiteral("The report could not be written to %1: %2").arg(path, error));
  return false;
}

void WhatFailedWindow::SaveClicked() {
  const QString name = QStringLiteral("report-%1.pdf")
                           .arg(record_.hasSerial && !record_.serial.contains(QLatin1Char('/'))
                                    ? record_.serial
                                    : record_.id.left(8));
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save report"), name,
                                                    QStringLiteral("PDF (*.pdf)"));
  if (!path.isEmpty()) SaveReport(path);
}

void WhatFailedWindow::PrintClicked() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageSize(QPageSize(QPageSize::A4));
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  QPainter painter;
  if (!painter.begin(&printer)) {
    QMessageBox::warning(this, QStringLiteral("What failed"),
                         QStringLiteral("The printer could not be started."));
    return;
  }
  PaintRunReport(painter, QRectF(QPointF(0, 0), QSizeF(printer.width(), printer.height())),
                 record_);
}

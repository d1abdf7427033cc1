#include "app/WhatFailedWindow.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "report/RunReport.h"

LinePictureView::LinePictureView(const RunRecord& record, QWidget* parent)
    : QWidget(parent), record_(record) {
  setObjectName(QStringLiteral("LinePicture"));
  // Below this the names in the cells cannot be read.
  setMinimumSize(480, 210);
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
  // Everything but the serial and the buttons scrolls: a run may name all 32
  // lines, and the picture keeps a size that can be read.
  Scroll = new QScrollArea(this);
  Scroll->setObjectName(QStringLiteral("Scroll"));
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(Scroll);
  auto* inside = new QVBoxLayout(content);
  inside->setContentsMargins(0, 0, 0, 0);
  Steps->setParent(content);
  Findings = Text(QStringLiteral("Findings"), FindingsText(record_), content);
  Picture = new LinePictureView(record_, content);
  inside->addWidget(Steps);
  inside->addWidget(Findings);
  if (!record_.fixtureAlarm.isEmpty()) {
    QLabel* alarm = Text(QStringLiteral("Alarm"), record_.fixtureAlarm, content);
    alarm->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
    inside->addWidget(alarm);
  }
  inside->addWidget(Picture, 1);
  Scroll->setWidget(content);
  layout->addWidget(Serial);
  layout->addWidget(Scroll, 1);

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
  OpeningSize();
}

void WhatFailedWindow::keyPressEvent(QKeyEvent* event) {
  // Esc closes it, as it closes a dialog; nothing inside takes Esc for itself.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void WhatFailedWindow::OpeningSize() {
  // As tall as everything needs at its width, so that a few findings show
  // without scrolling, up to most of the screen the window opens on.
  const QWidget* anchor = parentWidget() ? parentWidget() : this;
  const QRect screen = anchor->screen()->availableGeometry();
  const int width = std::min(std::max(640, sizeHint().width()), screen.width() * 9 / 10);
  auto* outer = static_cast<QBoxLayout*>(layout());
  const QMargins margins = outer->contentsMargins();
  // Room for a scroll bar, in case one is needed after all.
  const int inner = width - margins.left() - margins.right() -
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Scroll);
  auto heightOf = [inner](QWidget* w) {
    return w->hasHeightForWidth() ? w->heightForWidth(inner) : w->sizeHint().height();
  };
  auto* content = static_cast<QBoxLayout*>(Scroll->widget()->layout());
  int needed = 0;
  for (int i = 0; i < content->count(); ++i)
    if (QWidget* w = content->itemAt(i)->widget()) needed += heightOf(w) + content->spacing();
  int chrome = margins.top() + margins.bottom();
  for (int i = 0; i < outer->count(); ++i) {
    QLayoutItem* item = outer->itemAt(i);
    if (item->widget() == Scroll) continue;
    chrome +=
        (item->widget() ? heightOf(item->widget()) : item->sizeHint().height()) + outer->spacing();
  }
  const int height = std::min(chrome + needed + 2 * Scroll->frameWidth(), screen.height() * 9 / 10);
  resize(width, std::max(height, minimumSizeHint().height()));
}

bool WhatFailedWindow::SaveReport(const QString& path) {
  QString error;
  if (WriteRunReport(path, record_, error)) return true;
  QMessageBox::warning(
      this, QStringLiteral("What failed"),
      QStringLiteral("The report could not be written to %1: %2").arg(path, error));
  return false;
}

QIcon NameOnlyIcons::icon(const QFileInfo& info) const {
  if (info.isRoot()) return QFileIconProvider::icon(Drive);
  return QFileIconProvider::icon(info.isDir() ? Folder : File);
}

QString NameOnlyIcons::type(const QFileInfo& info) const {
  if (info.isRoot()) return QStringLiteral("Drive");
  if (info.isDir()) return QStringLiteral("Folder");
  const QMimeType mime =
      QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
  return mime.isDefault() || mime.comment().isEmpty() ? QStringLiteral("File") : mime.comment();
}

namespace {
// Where the last report of this start was saved.
QString LastReportFolder;
}  // namespace

QString ReportFolder() {
  for (const QString& folder :
       {LastReportFolder, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)})
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  return QDir::homePath();
}

QString WithPdfSuffix(const QString& path) {
  if (path.isEmpty() || path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) return path;
  return path + QStringLiteral(".pdf");
}

void WhatFailedWindow::SaveClicked() {
  const QString name = QStringLiteral("report-%1.pdf")
                           .arg(record_.hasSerial && !record_.serial.contains(QLatin1Char('/'))
                                    ? record_.serial
                                    : record_.id.left(8));
  // Qt's own dialog, never the desktop's: the desktop's runs in this process
  // too and reads files to choose their icons. A file dialog lists a folder's
  // files, and a list that opens them (to tell their type by their contents)
  // closes them again: on Linux closing any descriptor of a file drops every
  // POSIX lock the process holds on it, and the records database's locks with
  // it. So the dialog tells files apart by their names alone, and it is made
  // on an empty folder of its own, so that nothing is listed before those
  // names-only icons are in place.
  NameOnlyIcons icons;
  QTemporaryDir empty;
  QFileDialog dialog(this, QStringLiteral("Save report"),
                     empty.isValid() ? empty.path() : QDir::rootPath(),
                     QStringLiteral("PDF (*.pdf)"));
  dialog.setObjectName(QStringLiteral("SaveReportDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons);
  dialog.setOption(QFileDialog::DontResolveSymlinks);
  dialog.setIconProvider(&icons);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("pdf"));
  dialog.setDirectory(ReportFolder());
  dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = WithPdfSuffix(dialog.selectedFiles().constFirst());
  LastReportFolder = QFileInfo(path).absolutePath();
  SaveReport(path);
}

std::unique_ptr<QPrintDialog> MakePrintDialog(QPrinter& printer, QWidget* parent) {
  auto dialog = std::make_unique<QPrintDialog>(&printer, parent);
  // A file is what "Save report..." writes, and its dialog lists folders safely.
  dialog->setOption(QAbstractPrintDialog::PrintToFile, false);
  // The dialog completes a file name from a list of the home folder: that list
  // too tells files apart by their names alone. The list learns what each file
  // is on this thread, when it next handles events: nothing was read yet.
  static NameOnlyIcons icons;
  for (QFileSystemModel* model : dialog->findChildren<QFileSystemModel*>())
    model->setIconProvider(&icons);
  return dialog;
}

void WhatFailedWindow::PrintClicked() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageSize(QPageSize(QPageSize::A4));
  const std::unique_ptr<QPrintDialog> dialog = MakePrintDialog(printer, this);
  if (dialog->exec() != QDialog::Accepted) return;
  QPainter painter;
  if (!painter.begin(&printer)) {
    QMessageBox::warning(this, QStringLiteral("What failed"),
                         QStringLiteral("The printer could not be started."));
    return;
  }
  PaintRunReport(painter, QRectF(QPointF(0, 0), QSizeF(printer.width(), printer.height())), record_,
                 [&printer] { return printer.newPage(); });
}

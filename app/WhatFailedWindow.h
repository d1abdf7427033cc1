#pragma once
// "What failed": opened from the FAIL banner, it tells the operator in words
// what the run found, shows the 32 lines with the faulty ones marked, and
// hands the report on (saved as PDF or printed).
#include <QFileIconProvider>
#include <QWidget>
#include <memory>

#include "records/RunRecord.h"

class QLabel;
class QPrintDialog;
class QPrinter;
class QPushButton;
class QScrollArea;

// The picture of the lines, repainted at any size.
class LinePictureView : public QWidget {
 public:
  LinePictureView(const RunRecord& record, QWidget* parent);
  QSize sizeHint() const override { return {560, 250}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const RunRecord& record_;
};

// Icons and types told from a file's name alone: nothing in the folder a file
// dialog shows is ever opened.
class NameOnlyIcons : public QFileIconProvider {
 public:
  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;
};

// Where "Save report..." starts: the folder of the last report saved in this
// start, else the user's documents folder, else the home folder; never the
// working folder, where the records may lie.
QString ReportFolder();

// "board7" becomes "board7.pdf"; a name that ends in .pdf stays as it is.
QString WithPdfSuffix(const QString& path);

// The dialog of "Print...", made so that it opens nothing in the folders it
// lists, and offers printers only.
std::unique_ptr<QPrintDialog> MakePrintDialog(QPrinter& printer, QWidget* parent);

class WhatFailedWindow : public QWidget {
  Q_OBJECT
 public:
  // A window of its own, deleted when closed; Esc closes it.
  WhatFailedWindow(RunRecord record, QWidget* parent);

  QLabel* Serial;
  QScrollArea* Scroll;  // the steps, the findings and the picture
  QLabel* Steps;
  QLabel* Findings;
  LinePictureView* Picture;
  QPushButton* SaveButton;
  QPushButton* PrintButton;

  // Writes the report to `path`; says why in a message box when it cannot.
  bool SaveReport(const QString& path);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OpeningSize();
  void SaveClicked();
  void PrintClicked();

  RunRecord record_;
};

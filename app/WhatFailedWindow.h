#pragma once
// "What failed": opened from the FAIL banner, it tells the operator in words
// what the run found, shows the 32 lines with the faulty ones marked, and
// hands the report on (saved as PDF or printed).
#include <QWidget>

#include "records/RunRecord.h"

class QLabel;
class QPushButton;

// The picture of the lines, repainted at any size.
class LinePictureView : public QWidget {
 public:
  LinePictureView(const RunRecord& record, QWidget* parent);
  QSize sizeHint() const override { return {520, 230}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const RunRecord& record_;
};

class WhatFailedWindow : public QWidget {
  Q_OBJECT
 public:
  // A window of its own, deleted when closed.
  WhatFailedWindow(RunRecord record, QWidget* parent);

  QLabel* Serial;
  QLabel* Steps;
  QLabel* Findings;
  LinePictureView* Picture;
  QPushButton* SaveButton;
  QPushButton* PrintButton;

  // Writes the report to `path`; says why in a message box when it cannot.
  bool SaveReport(const QString& path);

 private:
  void SaveClicked();
  void PrintClicked();

  RunRecord record_;
};

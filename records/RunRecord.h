#pragma once
// What one run leaves behind, as plain values. The run handler fills it after
// the banner shows the verdict; the store keeps it as it is.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

struct StepRecord {
  QString step;   // "Basic Config", "Write ABC, Read D", "Write D, Read ABC", "Test N", "Fast DIO"
  int test = -1;  // the streaming test's number, -1 for the other steps
  bool failed = false;
  QString lockUp;  // a streaming test that locked up: "both", "read" or "write"; else empty
};

struct RunRecord {
  QString id;  // random UUID, lower case, without braces
  QString station;
  QString version;
  bool simulated = false;
  QString benchFile;  // the simulated bench's file; empty for the default bench or real boards
  QDateTime started;  // UTC, milliseconds
  QDateTime ended;
  qint64 durationMs = 0;
  bool single = false;
  QList<int> listed;    // a listed run's tests in order
  int singleTest = -1;  // a single run's test
  int clockMHz = 0;
  qint64 refSlot = -1;  // -1: unknown
  qint64 refPid = -1;
  qint64 uutSlot = -1;
  qint64 uutPid = -1;
  bool hasSerial = false;
  QString serial;
  QString verdict;  // "PASS" or "FAIL"
  std::vector<StepRecord> steps;
  bool fifoChecked = false;
  qint64 fifoFrames = 0;
  qint64 fifoMeasuredBytes = 0;  // the board under test's FIFO as measured
  bool fifoWarned = false;
  QStringList resultLog;  // the result log at the end of the run
  QStringList detailLog;  // the detail-log lines the run added
};

// A fresh random id in the record's form.
QString NewRecordId();
// ISO 8601 UTC with milliseconds, "2026-12-16T02:24:00.123Z": sorts as text.
QString RecordTime(const QDateTime& t);
QDateTime ParseRecordTime(const QString& text);

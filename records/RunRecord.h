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
  QString lockUp;    // a streaming test that locked up: "both", "read" or "write"; else empty
  int clockMHz = 0;  // the clock a streaming test ran at; 0 for the other steps
  // The step's lines in resultLog: from firstLine, lineCount of them (a mark
  // line, its title, what it reported); lineCount 0 when not known.
  int firstLine = -1;
  int lineCount = 0;
};

// One finding of the run's diagnosis, in the words the diagnosis chose.
struct FindingRecord {
  int line = -1;       // static I/O line 0..31; -1 for a finding about no one line
  QString kind;        // what the line does wrong
  QString side;        // where the evidence points
  int otherLine = -1;  // the line a short joins it to; -1 for none
  QString evidence;    // in numbers, e.g. "in 160 of 320 patterns"
  QString sentence;    // the whole finding as the operator reads it
  int test = -1;       // the streaming test a finding is about; -1 for none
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
  QString verdict;  // "PASS" or "FAIL"; "REFUSED" for a refused attempt (Refused())
  std::vector<StepRecord> steps;
  bool fifoChecked = false;
  qint64 fifoFrames = 0;
  qint64 fifoMeasuredBytes = 0;  // the board under test's FIFO as measured
  bool fifoWarned = false;
  std::vector<FindingRecord> findings;
  // The fixture alarm this run raised, and the one the operator acknowledged
  // before it (with when); empty when there was none.
  QString fixtureAlarm;
  QString acknowledgedAlarm;
  QDateTime acknowledgedAt;
  // Who tested the board (empty when the station signs in no operator) and
  // whether the station's test plan was locked for the run.
  QString operatorName;
  bool planLocked = false;
  QStringList resultLog;  // the result log at the end of the run
  QStringList detailLog;  // the detail-log lines the run added
  // A refused attempt: the station would not test the board (the plant's
  // route or its own rules said no), and why, as the operator was told. It is
  // kept as a record but is no run: no yield, first run or figure counts it.
  QString refusal;
  bool Refused() const { return verdict == QLatin1String("REFUSED"); }
};

// A refused attempt's verdict.
inline const QString RefusedVerdict = QStringLiteral("REFUSED");

// Line 3 is "A3", line 31 "D7": port A to D, bit 0 to 7; "?" outside 0..31.
QString LineName(int line);

// A fresh random id in the record's form.
QString NewRecordId();
// ISO 8601 UTC with milliseconds, "2026-12-16T02:24:00.123Z": sorts as text.
QString RecordTime(const QDateTime& t);
QDateTime ParseRecordTime(const QString& text);

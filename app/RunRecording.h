#pragma once
// Keeping a record of every run the window makes (by a click or headless).
// While a StationRecording is alive, the window tells it of its runs (it is
// the window's RunListener). Storing happens on the recorder's thread: the
// window only copies its logs into the record and hands it over.
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

#include "app/CommandLine.h"
#include "app/FixtureAlarm.h"
#include "app/OperatorSignIn.h"
#include "app/PlantOptions.h"
#include "app/RunListener.h"
#include "prodtest/RunMarks.h"
#include "records/Recorder.h"
#include "records/RunRecord.h"

class DetailLogRuns;
class LogMemo;
class QWidget;
class TitleSink;

// What the run handler knows at the start of a run.
struct RunFacts {
  QDateTime started;
  bool single = false;
  QList<int> listed;
  int singleTest = -1;
  int clockMHz = 0;
  qint64 refSlot = -1, refPid = -1, uutSlot = -1, uutPid = -1;
  qint64 detailFrom = 0;  // the number of the run's first detail line (LogMemo::LineNumber)
  std::optional<QString> serial;
};

struct StationFacts {
  QString station;
  bool simulated = false;
  QString benchFile;
  bool planLocked = false;  // the operator could not change the test plan
};

// The record of a finished run from what the handler noted, the run's marks
// and the two logs as they stand.
RunRecord BuildRunRecord(const StationFacts& station, const RunFacts& run, const QString& verdict,
                         const RunMarks& marks, const LogMemo& resultLog, const LogMemo& detailLog);

// Also keeps the last run's record (for the What-failed window and the
// report, records or not) and watches for the fixture alarm.
class StationRecording final : public RunListener {
 public:
  // Starts the recorder unless the options turn records off, and listens to
  // the window's runs until it ends.
  StationRecording(const StationOptions& options, RecordingWindow& window);
  // Journals what is left.
  ~StationRecording() override;

  // After the last run: closes the recorder (a few seconds of forwarding at
  // most). A headless run whose record could be neither journaled nor stored
  // ends with ExitOutputFile.
  int Finish(int status);

  // The sign-in, the fixture alarm, the serial and the route check: false
  // when no run takes place (cancelled, the window closing, or the board
  // refused).
  bool BeforeRun() override;
  void RunStarting(const RunPlan& plan) override;
  void RunFinished(bool passed, const RunMarks& marks) override;
  const RunRecord* LastRunRecord() const override { return last_ ? &*last_ : nullptr; }

  Recorder* Active() { return recorder_.get(); }
  OperatorSignIn& Operators() { return *operators_; }
  const std::optional<RunRecord>& LastRun() const { return last_; }
  // The last BeforeRun refused the board: the route check's line is in the
  // result log, on stderr (headless) or in a dialog, and in a record.
  bool Refused() const override { return refused_; }
  // The alarm that stands now, unacknowledged; empty when none.
  const QString& PendingAlarm() const { return pendingAlarm_; }

 private:
  void Report(int waiting, const QString& problem);
  // Notes the run for the alarm, and gives its record the acknowledgement
  // given since the last run; the alarm's text when it stands after it.
  QString WatchFixture(RunRecord& record);
  // The route check for the board whose serial is known now, on a thread of
  // its own while the window handles its messages; false when the board is
  // refused or the window is closing.
  bool RouteAllows();
  void Refuse(const QString& serial, const QString& line);

  RecordingWindow& window_;
  StationFacts station_;
  bool headless_ = false;
  bool askSerial_ = false;
  QString serialPattern_;
  QString serialExample_;
  std::optional<QString> fixedSerial_;
  std::optional<QString> nextSerial_;
  PlantOptions plant_;
  RecordsTarget target_;
  QString journalFolder_;
  bool refused_ = false;
  QString routeNote_;  // the result log's note of a route not checked, for the run's end
  std::unique_ptr<OperatorSignIn> operators_;
  RunFacts run_;
  std::optional<RunRecord> last_;
  int alarmBoards_ = DefaultFixtureAlarmBoards;
  FixtureAlarmRow alarmRow_{QString()};  // the latest boards, kept between starts
  QString pendingAlarm_;
  bool alarmSaid_ = false;  // headless: the standing alarm is on stderr
  // Takes the title from the recorder's thread to the window's (declared
  // before the recorder, so the recorder's thread has ended when it goes).
  std::unique_ptr<TitleSink> titleSink_;
  std::unique_ptr<Recorder> recorder_;
  // Holds each run's lines in the bounded detail log until its record is made.
  std::unique_ptr<DetailLogRuns> detailRuns_;
};

// The title's note of records waiting in the journal: " - 3 records waiting".
QString WaitingSuffix(int waiting);

// Asks the operator to acknowledge the fixture alarm; false when they cancel.
bool AcknowledgeFixtureAlarm(QWidget* parent, const QString& alarm);

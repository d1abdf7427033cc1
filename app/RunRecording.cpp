#include "app/RunRecording.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QSysInfo>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "app/FixtureAlarmBox.h"
#include "app/RouteCheck.h"
#include "app/SerialDialog.h"
#include "app/Station.h"
#include "board/Detection.h"
#include "board/Plinto.h"
#include "board/StationFacts.h"
#include "diagnosis/Diagnosis.h"
#include "log/DetailLogRuns.h"
#include "log/LogMemo.h"
#include "log/Logs.h"
#include "platform/PostedCall.h"
#include "prodtest/RunState.h"
#include "records/Journal.h"
#include "records/RecordText.h"
#include "records/ResultHook.h"

// The latest note of records waiting, set from any thread and shown in the
// title on the window's thread. The posted event carries nothing: the
// recorder's thread hands the text over under a lock and never touches what
// the window's thread reads or frees.
class TitleSink {
 public:
  explicit TitleSink(RecordingWindow& window) : window_(window), call_([this] { Show(); }) {}

  void Post(QString title) {
    {
      std::lock_guard lock(mutex_);
      pending_ = std::move(title);
    }
    call_.Post();
  }

 private:
  void Show() {
    std::optional<QString> title;
    {
      std::lock_guard lock(mutex_);
      title.swap(pending_);
    }
    if (title) window_.ShowWaiting(*title);
  }

  RecordingWindow& window_;
  std::mutex mutex_;
  std::optional<QString> pending_;
  platform::PostedCall call_;  // last, so that no event reaches a half-destroyed sink
};

namespace {
qint64 Pid(uint32_t slot) {
  uint32_t pid = 0;
  if (slot >= SlotCount || QueryDeviceInfo(slot, &pid, nullptr, nullptr, nullptr, nullptr) != 0)
    return -1;
  return pid;
}
}  // namespace

QString WaitingSuffix(int waiting) {
  if (waiting <= 0) return {};
  return waiting == 1 ? QStringLiteral(" - 1 record waiting")
                      : QStringLiteral(" - %1 records waiting").arg(waiting);
}

RunRecord BuildRunRecord(const StationFacts& station, const RunFacts& run, const QString& verdict,
                         const RunMarks& marks, const LogMemo& resultLog,
                         const LogMemo& detailLog) {
  RunRecord r;
  r.id = NewRecordId();
  r.station = station.station;
  r.version = QStringLiteral(TARVEL_VERSION);
  r.simulated = station.simulated;
  r.benchFile = station.benchFile;
  // A single test is no run of the plan, locked or not (headless --single).
  r.planLocked = station.planLocked && !run.single;
  r.started = run.started;
  r.ended = QDateTime::currentDateTimeUtc();
  r.durationMs = run.started.msecsTo(r.ended);
  r.single = run.single;
  r.listed = run.listed;
  r.singleTest = run.singleTest;
  r.clockMHz = run.clockMHz;
  r.refSlot = run.refSlot;
  r.refPid = run.refPid;
  r.uutSlot = run.uutSlot;
  r.uutPid = run.uutPid;
  r.hasSerial = run.serial.has_value();
  r.serial = run.serial.value_or(QString());
  r.verdict = verdict;
  for (const StepMark& m : marks.steps)
    r.steps.push_back({m.step, m.test, m.failed, m.lockUp, m.clockMHz, m.firstLine, m.lineCount});
  r.fifoChecked = marks.fifo.ran;
  r.fifoFrames = marks.fifo.frames;
  r.fifoMeasuredBytes = marks.fifo.uutMeasuredBytes;
  r.fifoWarned = marks.fifo.warned;
  for (const diagnosis::Finding& f : diagnosis::Diagnose(marks.evidence))
    r.findings.push_back({f.line, diagnosis::KindKey(f.kind), diagnosis::SideKey(f.side),
                          f.otherLine, f.evidence, f.sentence, f.test});
  r.resultLog = resultLog.Lines();
  const int lines = detailLog.LineCount();
  const int from = std::max(detailLog.IndexOf(run.detailFrom), detailLog.NoteLines());
  r.detailLog.reserve(std::max(0, lines - from));
  for (int i = from; i < lines; ++i) r.detailLog.append(detailLog.Line(i));
  return r;
}

StationRecording::StationRecording(const StationOptions& options, RecordingWindow& window)
    : window_(window) {
  window.SetRunListener(this);
  headless_ = options.headless;
  operators_ = std::make_unique<OperatorSignIn>(options.operators, options.headless);
  window.AttachOperators(*operators_);
  alarmBoards_ = options.fixtureAlarm;
  const RecordOptions& o = options.records;
  NameApplication();
  RecordsTarget target = DefaultRecordsTarget();
  if (o.records) {
    QString error;
    target = *ParseRecordsTarget(QString::fromStdString(*o.records), error);  // checked at parse
  }
  station_.station = o.station ? QString::fromStdString(*o.station) : QSysInfo::machineHostName();
  station_.simulated = options.simulate;
  station_.benchFile = QString::fromStdString(options.benchFile);
  station_.planLocked = options.lockPlan;
  plant_ = options.plant;
  // The serial names the board in the What-failed window and the report too.
  askSerial_ = o.askSerial;
  if (o.serialPattern) serialPattern_ = QString::fromStdString(*o.serialPattern);
  if (o.serialExample) serialExample_ = QString::fromStdString(*o.serialExample);
  if (o.serial) fixedSerial_ = QString::fromStdString(*o.serial);
  // The alarm's row from the station's earlier starts; with records off the
  // station keeps nothing, and the row lives in this start only.
  if (alarmBoards_ > 0) {
    if (target.kind != RecordsTarget::Kind::Off)
      alarmRow_ = FixtureAlarmRow(FixtureAlarmRow::PathFor(station_.station));
    const std::optional<FixtureAlarm> alarm =
        FixtureAlarmAfter(alarmRow_.Update().boards, alarmBoards_);
    if (alarm) pendingAlarm_ = FixtureAlarmText(*alarm);
  }
  // The detail log keeps its last lines; each run's are in its record.
  detailRuns_ =
      std::make_unique<DetailLogRuns>(window.DetailLog(), target.kind != RecordsTarget::Kind::Off,
                                      o.records ? QString::fromStdString(*o.records) : QString());
  window.DetailLog().SetLineLimit(options.detailLogLines);
  if (target.kind == RecordsTarget::Kind::Off) return;
  target_ = target;
  journalFolder_ = DefaultJournalFolder();

  titleSink_ = std::make_unique<TitleSink>(window);
  Recorder::Settings settings;
  settings.target = target;
  settings.journalFolder = journalFolder_;
  if (target.kind == RecordsTarget::Kind::SQLite) settings.keepDays = o.keepDays;
  // The plant's result hook takes each record right after its journal.
  if (!options.plant.resultHook.empty()) {
    ResultHook::Settings hook;
    hook.command = options.plant.resultHook;
    hook.journalFolder = settings.journalFolder;
    hook.timeout = std::chrono::seconds(options.plant.resultHookTimeoutS);
    settings.resultHook = std::make_shared<ResultHook>(std::move(hook));
  }
  recorder_ = std::make_unique<Recorder>(
      settings, [this](int waiting, const QString& problem) { Report(waiting, problem); });
}

StationRecording::~StationRecording() {
  if (window_.Listener() == this) window_.SetRunListener(nullptr);
  recorder_.reset();
}

int StationRecording::Finish(int status) {
  if (!recorder_) return status;
  // Every record is in the journal by now; forwarding gets the closing wait
  // once (the message that it ran out names that wait), and what it has not
  // sent by then waits in the journal for the next start.
  if (!recorder_->Flush(Recorder::Settings().closingWait))
    recorder_->Close(std::chrono::milliseconds(0));
  return recorder_->Lost() > 0 ? ExitOutputFile : status;
}

void StationRecording::Report(int waiting, const QString& problem) {
  // The recorder's thread: the message now, the title on the UI thread.
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "tarvel-station: records: %s\n", problem.toUtf8().constData());
    std::fflush(stderr);
  }
  titleSink_->Post(WaitingSuffix(waiting));
}

bool StationRecording::BeforeRun() {
  refused_ = false;
  routeNote_.clear();
  // The operator at the station signs in before anything else of the run.
  if (!operators_->BeforeRun(window_.DialogParent())) return false;
  // The window's operator acknowledges the alarm before the next board is
  // tested; headless, the line on stderr is the station's word: after the run
  // that raised it, or before this start's first run when an earlier start
  // raised it.
  if (!pendingAlarm_.isEmpty() && headless_ && !std::exchange(alarmSaid_, true)) {
    std::fprintf(stderr, "%s\n", pendingAlarm_.toUtf8().constData());
    std::fflush(stderr);
  }
  if (!pendingAlarm_.isEmpty() && !headless_) {
    if (!AcknowledgeFixtureAlarm(window_.DialogParent(), pendingAlarm_)) return false;
    const QString acknowledged = std::exchange(pendingAlarm_, QString());
    // The row starts again from here.
    alarmRow_.Update([&](FixtureAlarmRow::State& row) {
      row.boards.clear();
      row.acknowledged = acknowledged;
      row.acknowledgedAt = QDateTime::currentDateTimeUtc();
    });
  }
  if (recorder_) recorder_->Nudge();
  nextSerial_ = fixedSerial_;
  if (askSerial_) {
    nextSerial_ = AskSerial(window_.DialogParent(), serialPattern_, serialExample_);
    if (!nextSerial_) return false;
  }
  return RouteAllows();
}

bool StationRecording::RouteAllows() {
  if (!plant_.ChecksRoute() || !nextSerial_) return true;
  operators_->RunStarting();
  const RouteFacts facts{*nextSerial_, station_.station, operators_->RunOperator(),
                         PidText(Pid(UutIndex))};
  const HistorySource history = [target = target_, folder = journalFolder_](
                                    const QString& serial, std::chrono::milliseconds limit,
                                    QString& error) {
    return RecordsHistory(target, folder, serial, limit, error);
  };
  // The window goes on handling its messages meanwhile; the check is bounded
  // by its timeouts, and a click or a close waits for it.
  RouteDecision decision;
  std::atomic<bool> done{false};
  QObject wake;
  std::thread worker([&] {
    decision = CheckRoute(plant_, facts, history);
    done.store(true);
    QCoreApplication::postEvent(&wake, new QEvent(QEvent::User));
  });
  window_.WaitBeforeRun([&] { return done.load(); });
  worker.join();
  switch (decision.kind) {
    case RouteDecision::Kind::Refuse:
      Refuse(facts.serial, decision.line);
      return false;
    case RouteDecision::Kind::NotChecked:
      routeNote_ = RouteNotCheckedLine(decision.line);
      break;
    case RouteDecision::Kind::Allow:
      break;
  }
  // Closing the window (or a stop signal) while the check ran is no leave to test.
  return !window_.Closing();
}

void StationRecording::Refuse(const QString& serial, const QString& line) {
  refused_ = true;
  ClearResultLog();
  LogLine(NotTestedLine(line));
  window_.BlankBanner();
  RunRecord r;
  r.id = NewRecordId();
  r.station = station_.station;
  r.version = QStringLiteral(TARVEL_VERSION);
  r.simulated = station_.simulated;
  r.benchFile = station_.benchFile;
  r.planLocked = station_.planLocked;
  r.started = QDateTime::currentDateTimeUtc();
  r.ended = r.started;
  r.clockMHz = window_.ClockPosition();
  r.refSlot = RefIndex;
  r.uutSlot = UutIndex;
  r.refPid = Pid(RefIndex);
  r.uutPid = Pid(UutIndex);
  r.hasSerial = true;
  r.serial = serial;
  r.operatorName = operators_->RunOperator();
  r.verdict = QStringLiteral("REFUSED");
  r.refusal = line;
  r.resultLog = window_.ResultLog().Lines();
  if (recorder_) {
    recorder_->Submit(std::move(r));
    if (headless_) recorder_->WaitJournaled();
  }
  if (headless_) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
  } else if (!window_.Closing()) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Route check"), line, QMessageBox::Ok,
                    window_.DialogParent());
    // The command's words as they are: never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
}

void StationRecording::RunStarting(const RunPlan& plan) {
  run_ = RunFacts();
  run_.started = QDateTime::currentDateTimeUtc();
  run_.single = plan.single;
  run_.singleTest = plan.singleTest;
  run_.listed = plan.listed;
  run_.clockMHz = plan.clockMHz;
  run_.refSlot = RefIndex;
  run_.uutSlot = UutIndex;
  run_.refPid = Pid(RefIndex);
  run_.uutPid = Pid(UutIndex);
  run_.detailFrom = detailRuns_->RunStarting();
  run_.serial = nextSerial_;
  operators_->RunStarting();
  window_.ShowSerial(run_.serial.value_or(QString()));
}

void StationRecording::RunFinished(bool passed, const RunMarks& marks) {
  // Below the run's lines: the first line stays the verdict's.
  if (!routeNote_.isEmpty()) {
    LogLine(std::exchange(routeNote_, QString()));
    LogLine(QString());
  }
  const QString verdict = passed ? QStringLiteral("PASS") : QStringLiteral("FAIL");
  RunRecord record =
      BuildRunRecord(station_, run_, verdict, marks, window_.ResultLog(), window_.DetailLog());
  detailRuns_->RunRecorded(run_.detailFrom, recorder_ ? record.id : QString());
  record.operatorName = operators_->RunOperator();
  record.fixtureAlarm = WatchFixture(record);
  alarmSaid_ = !record.fixtureAlarm.isEmpty() && headless_;
  if (alarmSaid_) {
    std::fprintf(stderr, "%s\n", record.fixtureAlarm.toUtf8().constData());
    std::fflush(stderr);
  }
  last_ = record;
  if (!recorder_) return;
  recorder_->Submit(std::move(record));
  // A headless run prints its verdict next: by then its record is in the
  // journal, so that a verdict seen is a record kept whatever happens after.
  if (headless_) recorder_->WaitJournaled();
}

QString StationRecording::WatchFixture(RunRecord& record) {
  if (alarmBoards_ <= 0) return {};
  const FixtureAlarmRow::State row = alarmRow_.Update([&](FixtureAlarmRow::State& row) {
    // The acknowledgement given since the last run, here or in an earlier start.
    record.acknowledgedAlarm = std::exchange(row.acknowledged, QString());
    record.acknowledgedAt = std::exchange(row.acknowledgedAt, QDateTime());
    BoardFailures board = FailuresOf(record);
    // A board run again at once is one board, as it stands after its latest run.
    std::vector<BoardFailures>& boards = row.boards;
    if (!boards.empty() && !board.serial.isEmpty() && boards.back().serial == board.serial)
      boards.pop_back();
    boards.push_back(std::move(board));
    if (static_cast<int>(boards.size()) > alarmBoards_)
      boards.erase(boards.begin(), boards.end() - alarmBoards_);
  });
  const std::optional<FixtureAlarm> alarm = FixtureAlarmAfter(row.boards, alarmBoards_);
  pendingAlarm_ = alarm ? FixtureAlarmText(*alarm) : QString();
  return pendingAlarm_;
}

bool AcknowledgeFixtureAlarm(QWidget* parent, const QString& alarm) {
  FixtureAlarmBox box(parent, alarm);
  box.exec();
  return box.Acknowledged();
}

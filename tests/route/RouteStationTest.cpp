// The route check in the station: the tarvel-station program headless, as a
// line controller runs it (exit 4 and one refused attempt recorded, or a
// normal run), and the window, whose operator is shown the line in a dialog
// before any board is touched.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/RunRecording.h"
#include "app/SerialDialog.h"
#include "board/Detection.h"
#include "log/LogMemo.h"
#include "records/Journal.h"
#include "records/RecordStore.h"
#include "tests/e2e/StationProcess.h"
#include "tests/route/RouteTestSupport.h"
#include "tests/support/StationTest.h"

namespace {

// Given to the headless station as --serial and typed into the serial dialog in the window tests.
const QString kSerial = QStringLiteral("TV-000123");

// Serves for the database and for the journal alike, since RecordsLeft reads both as SQLite files
// with a runs table.
RecordsTarget Sqlite(const QString& path) {
  RecordsTarget t;
  t.kind = RecordsTarget::Kind::SQLite;
  t.path = path;
  return t;
}

// Every record the station left, stored or still waiting in its journal,
// oldest first.
std::vector<RunRecord> RecordsLeft(const QString& db, const QString& journals) {
  // The two files are read one after the other and nothing is merged: a record present in both
  // would appear twice and break the callers' size checks.
  std::vector<RunRecord> records;
  const RecordsTarget target = Sqlite(db);
  // The journal's name depends on the destination key, so `db` has to be the path the station
  // itself was given.
  const QString journal = JournalPath(journals, DestinationKey(target));
  for (const QString& path : {db, journal}) {
    // A missing file adds no records and is no failure here; the callers' size checks decide
    // whether that is right.
    if (!QFile::exists(path)) continue;
    QString error;
    RecordStore store(Sqlite(path), RecordStore::Access::Read);
    std::optional<QSqlQuery> ids =
        store.Exec(QStringLiteral("SELECT id FROM runs ORDER BY started_at"), {}, error);
    // EXPECT and a skip instead of ASSERT, because this function returns a value.
    EXPECT_TRUE(ids) << error.toStdString();
    if (!ids) continue;
    // The ids are collected first, so the query has been read to its end before Load uses the same
    // store.
    QStringList found;
    while (ids->next()) found.append(ids->value(0).toString());
    for (const QString& id : found) {
      const std::optional<RunRecord> r = store.Load(id, error);
      EXPECT_TRUE(r) << error.toStdString();
      if (r) records.push_back(*r);
    }
  }
  // Each file was read in order, but the two lists joined are not; the callers index the result by
  // time.
  std::sort(records.begin(), records.end(),
            [](const RunRecord& a, const RunRecord& b) { return a.started < b.started; });
  return records;
}

// googletest builds a new fixture for each test, so each station starts with an empty database,
// empty journals and its own scripts.
class RouteHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Db() const { return dir_.filePath(QStringLiteral("runs.sqlite")); }
  // Must match XDG_DATA_HOME as set in Run, which is the "data" folder, followed by the station's
  // own subfolder.
  QString Journals() const { return dir_.filePath(QStringLiteral("data/tarvel-station/journals")); }
  // Runs the real program to its end against simulated boards. `plant` holds the route options
  // under test and `more` the other switches, such as --repeat.
  StationRun Run(const QStringList& plant, const QStringList& more = {}) {
    QProcessEnvironment env = NoDisplayEnvironment();
    // Keeps the station's journals in this test's folder, away from the user's own data and from
    // other tests.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    const StationRun run =
        RunStation(QStringList{"--simulate", "--headless", "--sequence", "0", "--serial", kSerial,
                               "--station", "bench 7", "--records", Db()} +
                       more + plant,
                   env);
    // A station that had to be given up on has no meaningful status or output, so this failure is
    // reported before the caller's checks.
    EXPECT_TRUE(run.finished);
    return run;
  }
  std::vector<RunRecord> Records() const { return RecordsLeft(Db(), Journals()); }

  QTemporaryDir dir_;
  MesScripts mes_;
};

TEST_F(RouteHeadlessTest, ARefusedBoardIsNotTestedExits4AndIsRecordedAsRefused) {
  const QString line = QStringLiteral("TV-000123 is booked for rework at R2.");
  // The line sits between single quotes in the script, so it must not contain one itself.
  const QString script =
      mes_.Write(QStringLiteral("mes"), QStringLiteral("echo '%1'\nexit 1").arg(line));
  const StationRun run = Run({"--route-check", script});
  EXPECT_EQ(run.status, 4);
  // Stderr carries the bare line, while stdout carries the result log with "Not tested: " before
  // it.
  EXPECT_EQ(run.err, line + "\n");
  EXPECT_EQ(run.out, "Not tested: " + line + "\n");
  const std::vector<RunRecord> records = Records();
  // ASSERT, because front() on an empty vector is undefined.
  ASSERT_EQ(records.size(), 1u);
  const RunRecord& r = records.front();
  EXPECT_EQ(r.verdict, QStringLiteral("REFUSED"));
  EXPECT_EQ(r.refusal, line);
  EXPECT_EQ(r.serial, kSerial);
  EXPECT_EQ(r.station, QStringLiteral("bench 7"));
  // The record names both boards' product IDs although no step was run on them.
  EXPECT_EQ(r.uutPid, 0x800F);
  EXPECT_EQ(r.refPid, 0x800F);
  EXPECT_EQ(r.started, r.ended);
  EXPECT_TRUE(r.steps.empty());
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.resultLog, QStringList{"Not tested: " + line});
}

// The script writes its arguments to a file and exits 0. The run must then look like one without a
// route check: status 0, nothing on stderr and one PASS record with no refusal.
TEST_F(RouteHeadlessTest, AnAllowedBoardRunsAsEverAndTheCommandIsToldItsFacts) {
  const QString seen = mes_.Path(QStringLiteral("seen"));
  const QString script = mes_.Write(
      QStringLiteral("mes"), QStringLiteral("printf '%s\\n' \"$@\" > '%1'\nexit 0").arg(seen));
  const StationRun run = Run({"--route-check", script});
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(run.err, QString());
  // value(0) gives an empty string when there is no output, so the comparison fails instead of the
  // test crashing.
  EXPECT_EQ(SplitLines(run.out).value(0), QStringLiteral("Overall: PASS"));
  // Serial, station, no operator, and the product ID as the records show it.
  EXPECT_EQ(ReadTextFile(seen), QStringLiteral("TV-000123\nbench 7\n\n800F\n"));
  const std::vector<RunRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().verdict, QStringLiteral("PASS"));
  EXPECT_EQ(records.front().refusal, QString());
  // The record keeps the same lines that were printed.
  EXPECT_EQ(records.front().resultLog, SplitLines(run.out));
}

// route-check-fail = open: a check that gives no answer lets the run go on,
// and the result log says so below the run's lines.
TEST_F(RouteHeadlessTest, AnOpenCheckThatHangsLetsTheRunGoOnWithANote) {
  // Sleeps far longer than the 1 s timeout set below, so the timeout has to end the wait.
  const QString script = mes_.Write(QStringLiteral("mes"), QStringLiteral("sleep 60"));
  const StationRun run =
      Run({"--route-check", script, "--route-check-timeout", "1", "--route-check-fail", "open"});
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  const QStringList log = SplitLines(run.out);
  EXPECT_EQ(log.value(0), QStringLiteral("Overall: PASS"));
  // Guards the mid() below, which needs two entries to look at.
  ASSERT_GE(log.size(), 2);
  EXPECT_EQ(
      log.mid(log.size() - 2),
      QStringList({"The route was not checked: the route check gave no answer within 1 s.", ""}));
  const std::vector<RunRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  // The note has to reach the record as well, or a later reader could not tell that this board's
  // route went unchecked.
  EXPECT_EQ(records.front().resultLog, log);
}

// A serial that passed is refused at the next click: the runs end there.
TEST_F(RouteHeadlessTest, RefusePassedEndsARepeatAfterThePass) {
  // Run 1 passes and is recorded. The check before run 2 finds that pass and refuses, so run 3
  // does not start. The exit status is 4 even though the one run that took place passed.
  const StationRun run = Run({"--refuse-passed"}, {"--repeat", "3"});
  const QString line =
      QStringLiteral("TV-000123 has passed already: it is not tested again (refuse-passed).");
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, line + "\n");
  EXPECT_TRUE(run.out.startsWith(QStringLiteral("Run 1 of 3\nOverall: PASS\n")))
      << run.out.toStdString();
  // The closing count leaves the refusal out: 1 run, not 2.
  EXPECT_TRUE(
      run.out.endsWith("\nRun 2 of 3\nNot tested: " + line + "\n1 runs: 1 passed, 0 failed\n"))
      << run.out.toStdString();
  const std::vector<RunRecord> records = Records();
  // The refused attempt is recorded all the same, after the pass.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].verdict, QStringLiteral("PASS"));
  EXPECT_EQ(records[1].verdict, QStringLiteral("REFUSED"));
  EXPECT_EQ(records[1].refusal, line);
}

// Each run's record is journaled before the next click and forwarded to the
// database while the next check reads both: every run counts once.
TEST_F(RouteHeadlessTest, MaxAttemptsCountsEachRunOnceWhileItIsForwarded) {
  // Runs 1 to 3 find 0, 1 and 2 earlier runs and go ahead; the fourth click finds 3 and is
  // refused. A record counted in both the journal and the database would stop the station sooner,
  // and one missed between them would let a fourth run through. Passing does not matter here, as
  // refuse-passed is off.
  const StationRun run = Run({"--max-attempts", "3"}, {"--repeat", "5"});
  const QString line =
      QStringLiteral("TV-000123 has had 3 runs: send it to repair (max-attempts).");
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, line + "\n");
  EXPECT_TRUE(
      run.out.endsWith("\nRun 4 of 5\nNot tested: " + line + "\n3 runs: 3 passed, 0 failed\n"))
      << run.out.toStdString();
  // Three runs and one refused attempt.
  EXPECT_EQ(Records().size(), 4u);
}

// Answers the modal dialog that `is` picks once it is up; the timer ends
// itself then (the caller may delete it before).
QTimer* WhenAsked(std::function<void(QWidget&)> answer, std::function<bool(QWidget*)> is) {
  // A modal dialog holds up the code that opened it, so its answer has to be armed before the
  // click. The timer then fires inside the dialog's own event loop and looks every 5 ms.
  auto* timer = new QTimer;
  // Captured by value, because the timer goes on after WhenAsked has returned.
  QObject::connect(timer, &QTimer::timeout, [timer, answer, is] {
    QWidget* modal = QApplication::activeModalWidget();
    // Another dialog may be up, or none yet; the timer keeps looking.
    if (!modal || !is(modal)) return;
    // Stopped before answering, since the answer can run events and would otherwise be given
    // twice. deleteLater is needed because this code runs inside the timer's own signal.
    timer->stop();
    timer->deleteLater();
    answer(*modal);
  });
  timer->start(5);
  return timer;
}

class RouteWindowTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    // The station runs inside the test process here, so the variable is set for the process itself
    // and TearDown has to remove it.
    qputenv("XDG_DATA_HOME", dir_.path().toUtf8());
    FakeDevice& fake = UseFake();
    // A bit mask of the boards present: 3 sets bits 0 and 1, for two boards.
    fake.getDevices = [] { return 3u; };
    fake.byEeprom = [](uint32_t, uint32_t, const uint8_t*) { return 0u; };
    fake.queryInfo = [](uint32_t, uint32_t* pid) {
      *pid = 0x800F;
      return 0u;
    };
    Detect();
    fake_ = &fake;
    // Comes after Detect(), so that the calls made to find the boards do not count as touching
    // them.
    fake.ClearCalls();
    options_.records.records = dir_.filePath(QStringLiteral("runs.sqlite")).toStdString();
    // Makes a click open the serial dialog, which the tests answer first.
    options_.records.askSerial = true;
    options_.records.station = "bench 7";
  }
  void TearDown() override {
    qunsetenv("XDG_DATA_HOME");
    StationTest::TearDown();
  }
  QTemporaryDir dir_;
  MesScripts mes_;
  // Points at the fake that UseFake() returned; not owned here.
  FakeDevice* fake_ = nullptr;
  StationOptions options_;
};

TEST_F(RouteWindowTest, TheOperatorIsShownTheLineAndNoBoardIsTouched) {
  // Markup in the command's answer is shown as it is.
  const QString line = QStringLiteral("<b>TV-000123</b> belongs to line 3.");
  // The single quotes in the script also keep the shell from reading the markup's < and > as
  // redirections.
  options_.plant.routeCheck = {
      mes_.Write(QStringLiteral("mes"), QStringLiteral("echo '%1'\nexit 1").arg(line))
          .toStdString()};
  StationRecording recording(options_, Window());
  // An old line that must be gone afterwards: ResultLines() is expected to hold the refusal alone.
  Window().ResultMemo->Append(QStringLiteral("the last run's log"));
  WhenAsked(
      [](QWidget& d) {
        // The cast is sound because the picker below lets only a SerialDialog through.
        auto& dialog = static_cast<SerialDialog&>(d);
        QTest::keyClicks(dialog.Edit(), kSerial);
        QTest::keyClick(dialog.Edit(), Qt::Key_Return);
        // The route check's answer comes next.
      },
      [](QWidget* w) { return qobject_cast<SerialDialog*>(w) != nullptr; });
  QString title, text;
  Qt::TextFormat format = Qt::AutoText;
  QWidget* parent = nullptr;
  // Both watchers are armed before the click, and each picks its own kind of dialog, so they
  // cannot answer each other's.
  WhenAsked(
      [&](QWidget& w) {
        auto& box = static_cast<QMessageBox&>(w);
        // Copied while the box is up; pressing OK then closes it and lets the click return.
        title = box.windowTitle();
        text = box.text();
        format = box.textFormat();
        parent = box.parentWidget();
        box.button(QMessageBox::Ok)->click();
      },
      [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; });
  // Returns once both dialogs have been answered, so the values copied above can be checked right
  // after it.
  Window().TestButtonClick(Window().TestNewButton);
  EXPECT_EQ(title, QStringLiteral("Route check"));
  EXPECT_EQ(text, line);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(parent, &Window());
  // Other calls are allowed; one that starts with DIO_ or PLINTO_ would mean a board was driven.
  for (const std::string& call : fake_->Calls())
    EXPECT_TRUE(call.rfind("DIO_", 0) != 0 && call.rfind("PLINTO_", 0) != 0) << call;
  EXPECT_FALSE(Window().RunInProgress());
  // A refusal is neither a pass nor a fail, so the banner stays blank.
  EXPECT_EQ(VerdictState, BannerBlank);
  EXPECT_EQ(ResultLines(), QStringList{"Not tested: " + line});
  EXPECT_EQ(recording.LastRunRecord(), nullptr);  // a refused attempt is no run
  EXPECT_EQ(recording.Finish(0), 0);
  const std::vector<RunRecord> records =
      RecordsLeft(dir_.filePath(QStringLiteral("runs.sqlite")),
                  dir_.filePath(QStringLiteral("tarvel-station/journals")));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().verdict, QStringLiteral("REFUSED"));
  EXPECT_EQ(records.front().refusal, line);
  EXPECT_EQ(records.front().serial, kSerial);
}

// While the check runs the window answers: a second click starts nothing, and
// a close waits for the check and then closes the window, with no board tested
// and no dialog. The check here hangs until its timeout.
TEST_F(RouteWindowTest, ASecondClickAndACloseWaitForTheCheckAndTestNoBoard) {
  // The script creates this file first, which tells the test that the check is really running.
  const QString started = mes_.Path(QStringLiteral("started"));
  options_.plant.routeCheck = {
      mes_.Write(QStringLiteral("mes"), QStringLiteral("touch '%1'\nsleep 60").arg(started))
          .toStdString()};
  options_.plant.routeCheckTimeoutS = 1;
  StationRecording recording(options_, Window());
  // The window has to be visible first, or the checks on closing it would prove nothing.
  Window().show();
  WhenAsked(
      [](QWidget& d) {
        auto& dialog = static_cast<SerialDialog&>(d);
        QTest::keyClicks(dialog.Edit(), kSerial);
        QTest::keyClick(dialog.Edit(), Qt::Key_Return);
      },
      [](QWidget* w) { return qobject_cast<SerialDialog*>(w) != nullptr; });
  bool boxShown = false;
  // No box is expected, but one that did appear would block the test for good, so it is answered
  // and noted.
  QTimer* box = WhenAsked(
      [&](QWidget& w) {
        boxShown = true;
        static_cast<QMessageBox&>(w).button(QMessageBox::Ok)->click();
      },
      [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; });
  bool acted = false;
  bool visibleAfterClose = false;
  auto* during = new QTimer;
  QObject::connect(during, &QTimer::timeout, [&, during] {
    // The file stays there once made, and the calls below may run events, so `acted` is set before
    // them to keep this from happening twice.
    if (acted || !QFile::exists(started)) return;
    acted = true;
    during->stop();
    Window().TestButtonClick(Window().TestNewButton);
    Window().close();
    // Read right after close(), while the check is still hanging.
    visibleAfterClose = Window().isVisible();
  });
  during->start(5);
  // Does not return until the check has ended; the second click and the close happen inside this
  // call.
  Window().TestButtonClick(Window().TestNewButton);
  // Its lambda refers to locals of this test, so it must not outlive them.
  delete during;
  // Once it has answered, the timer deletes itself; deleting it here as well would free it twice.
  if (!boxShown) delete box;
  // Without this, a check that never started could let the other expectations pass for the wrong
  // reason.
  EXPECT_TRUE(acted);
  EXPECT_TRUE(visibleAfterClose);  // the close waited for the check
  EXPECT_FALSE(Window().isVisible());
  EXPECT_FALSE(boxShown);
  for (const std::string& call : fake_->Calls())
    EXPECT_TRUE(call.rfind("DIO_", 0) != 0 && call.rfind("PLINTO_", 0) != 0) << call;
  // The check fails closed here, so the timeout counts as a refusal and the clause becomes a full
  // sentence.
  EXPECT_EQ(ResultLines(), QStringList{"Not tested: The route check gave no answer within 1 s."});
  EXPECT_EQ(recording.Finish(0), 0);
  const std::vector<RunRecord> records =
      RecordsLeft(dir_.filePath(QStringLiteral("runs.sqlite")),
                  dir_.filePath(QStringLiteral("tarvel-station/journals")));
  ASSERT_EQ(records.size(), 1u);  // one check, one refused attempt
  EXPECT_EQ(records.front().refusal, QStringLiteral("The route check gave no answer within 1 s."));
}

}  // namespace

// The fixture alarm's decision over the last boards, and the station saying it
// before the next run until the operator acknowledges it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <thread>

#include <sys/stat.h>

#include "app/FixtureAlarm.h"
#include "app/FixtureAlarmBox.h"
#include "app/RunRecording.h"
#include "app/SerialDialog.h"
#include "log/LogMemo.h"
#include "tests/e2e/StationProcess.h"
#include "tests/support/StationTest.h"

namespace {

BoardFailures Board(std::set<int> lines, std::set<int> tests = {}, const char* serial = "") {
  return {QString::fromLatin1(serial), std::move(lines), std::move(tests)};
}

struct AlarmCase {
  const char* what;
  std::vector<BoardFailures> history;
  int k;
  const char* text;  // nullptr: no alarm
};

class FixtureAlarmCases : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(FixtureAlarmCases, Decides) {
  const AlarmCase& c = GetParam();
  const std::optional<FixtureAlarm> alarm = FixtureAlarmAfter(c.history, c.k);
  if (!c.text) {
    EXPECT_FALSE(alarm) << FixtureAlarmText(*alarm).toStdString();
    return;
  }
  ASSERT_TRUE(alarm);
  EXPECT_EQ(FixtureAlarmText(*alarm).toStdString(), c.text);
}

const char* const kLine3 =
    "Line 3 failed on the last 3 boards: check the cable and the reference board before you "
    "fail more boards.";

INSTANTIATE_TEST_SUITE_P(
    History, FixtureAlarmCases,
    ::testing::Values(
        AlarmCase{"three_boards", {Board({3}), Board({3, 9}), Board({3})}, 3, kLine3},
        AlarmCase{"two_boards", {Board({3}), Board({3})}, 3, nullptr},
        AlarmCase{"different_lines", {Board({3}), Board({4}), Board({3})}, 3, nullptr},
        AlarmCase{
            "a_pass_breaks_the_row", {Board({3}), Board({}), Board({3}), Board({3})}, 3, nullptr},
        AlarmCase{
            "only_the_last_k_count", {Board({}), Board({3}), Board({3}), Board({3})}, 3, kLine3},
        AlarmCase{"one_board_retested_is_one_board",
                  {Board({3}, {}, "TV-1"), Board({3}, {}, "TV-1"), Board({3}, {}, "TV-1")},
                  3,
                  nullptr},
        AlarmCase{"a_retest_counts_by_its_latest_run",
                  {Board({3}, {}, "TV-1"), Board({3}, {}, "TV-2"), Board({3}, {}, "TV-3"),
                   Board({}, {}, "TV-3")},
                  3,
                  nullptr},
        AlarmCase{"three_serials",
                  {Board({3}, {}, "TV-1"), Board({3}, {}, "TV-2"), Board({3}, {}, "TV-1")},
                  3,
                  kLine3},
        AlarmCase{"streaming_test",
                  {Board({}, {2}), Board({}, {0, 2}), Board({}, {2})},
                  3,
                  "Test 2 failed on the last 3 boards: check the cable and the reference board "
                  "before you fail more boards."},
        AlarmCase{"lines_before_tests",
                  {Board({5}, {1}), Board({5}, {1})},
                  2,
                  "Line 5 failed on the last 2 boards: check the cable and the reference board "
                  "before you fail more boards."},
        AlarmCase{"k_of_one",
                  {Board({31})},
                  1,
                  "Line 31 failed on the last board: check the cable and the reference board "
                  "before you fail more boards."},
        AlarmCase{"off", {Board({3}), Board({3}), Board({3})}, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FixtureAlarm, ARunsFailuresAreTheLinesOfItsFindingsAndItsFailedStreamingTests) {
  RunRecord r;
  r.hasSerial = true;
  r.serial = QStringLiteral("TV-7");
  r.findings = {{3, QStringLiteral("short"), {}, 11, {}, {}},
                {-1, QStringLiteral("lock-up"), {}, -1, {}, {}}};
  r.steps = {{QStringLiteral("Write ABC, Read D"), -1, true, {}},
             {QStringLiteral("Test 1"), 1, true, {}},
             {QStringLiteral("Test 2"), 2, false, {}}};
  const BoardFailures b = FailuresOf(r);
  EXPECT_EQ(b.serial, QStringLiteral("TV-7"));
  EXPECT_EQ(b.lines, (std::set<int>{3, 11}));
  EXPECT_EQ(b.tests, (std::set<int>{1}));
}

// The reference board's streaming port forces a bit high: every board fails
// Test 0, which is the fixture's fault.
class FixtureAlarmRunTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    sim::BenchSpec bench = sim::DefaultBench();
    bench.boards[0].faults.streamStuckHigh = 0x8000;
    UseBench(bench);
    Detect();
    options_.records.records = "off";
    Window().TestNumber->setValue(0);
    // The alarm's row is kept in the station's data folder: one of the test's own.
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
  }
  void TearDown() override {
    qunsetenv("XDG_DATA_HOME");
    StationTest::TearDown();
  }
  void Click() {
    Window().TestButtonClick(Window().RunSingleTest);
    DrainLogs();
    Detect();
  }
  // Answers the alarm's dialog of the next click, noting what it said.
  void WhenAlarmed(bool acknowledge) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [this, timer, acknowledge] {
      auto* box = qobject_cast<FixtureAlarmBox*>(QApplication::activeModalWidget());
      if (!box) return;
      timer->stop();
      timer->deleteLater();
      said_.append(box->text());
      QTest::mouseClick(acknowledge ? box->AcknowledgeButton() : box->CancelButton(),
                        Qt::LeftButton);
    });
    timer->start(5);
  }
  // One start of the station on a bench whose board under test holds `line`
  // low: one board, one run. The alarm that stands after it.
  QString OneBoardOn(int line) {
    options_.records.records = data_.filePath(QStringLiteral("runs.sqlite")).toStdString();
    sim::BenchSpec bench = sim::DefaultBench();
    bench.boards[1].faults.stuckLow = 1u << line;
    UseBench(bench);
    Detect();
    StationRecording recording(options_, Window());
    Window().TestButtonClick(Window().TestNewButton);
    DrainLogs();
    Detect();
    return recording.PendingAlarm();
  }
  QTemporaryDir data_;
  StationOptions options_;
  QStringList said_;
};

TEST_F(FixtureAlarmRunTest, SaidBeforeTheRunAfterTheThirdBoardAndKeptUntilAcknowledged) {
  StationRecording recording(options_, Window());
  Click();
  Click();
  EXPECT_TRUE(recording.PendingAlarm().isEmpty());
  Click();
  const QString text = QStringLiteral(
      "Test 0 failed on the last 3 boards: check the cable and the reference board before you "
      "fail more boards.");
  EXPECT_EQ(recording.PendingAlarm(), text);
  ASSERT_TRUE(recording.LastRunRecord());
  EXPECT_EQ(recording.LastRunRecord()->fixtureAlarm, text);
  const QString third = recording.LastRunRecord()->id;

  // Cancelled: no run, the alarm stands.
  WhenAlarmed(false);
  Click();
  EXPECT_EQ(said_, QStringList{text});
  EXPECT_EQ(recording.LastRunRecord()->id, third);
  EXPECT_EQ(recording.PendingAlarm(), text);

  // Acknowledged: the run goes on and its record keeps the acknowledgement;
  // the row starts again.
  WhenAlarmed(true);
  Click();
  EXPECT_EQ(said_.size(), 2);
  EXPECT_NE(recording.LastRunRecord()->id, third);
  EXPECT_EQ(recording.LastRunRecord()->acknowledgedAlarm, text);
  EXPECT_TRUE(recording.LastRunRecord()->acknowledgedAt.isValid());
  EXPECT_TRUE(recording.LastRunRecord()->fixtureAlarm.isEmpty());
  EXPECT_TRUE(recording.PendingAlarm().isEmpty());
}

TEST_F(FixtureAlarmRunTest, ZeroTurnsItOff) {
  options_.fixtureAlarm = 0;
  StationRecording recording(options_, Window());
  for (int i = 0; i < 4; ++i) Click();
  EXPECT_TRUE(recording.PendingAlarm().isEmpty());
  EXPECT_TRUE(recording.LastRunRecord()->fixtureAlarm.isEmpty());
}

const char* const kLine3Alarm =
    "Line 3 failed on the last 3 boards: check the cable and the reference board before you "
    "fail more boards.";

// A line controller starts the station once for each board: the row of
// boards outlives each start, and the next start says the alarm before its
// first run.
TEST_F(FixtureAlarmRunTest, CountsTheBoardsOfSeparateStartsOfTheStation) {
  EXPECT_EQ(OneBoardOn(3), QString());
  EXPECT_EQ(OneBoardOn(3), QString());
  EXPECT_EQ(OneBoardOn(3), QString::fromLatin1(kLine3Alarm));
  {
    StationRecording next(options_, Window());  // records kept, as OneBoardOn keeps them
    EXPECT_EQ(next.PendingAlarm(), QString::fromLatin1(kLine3Alarm));
    WhenAlarmed(true);
    Click();
    EXPECT_EQ(said_, QStringList{QString::fromLatin1(kLine3Alarm)});
    EXPECT_EQ(next.LastRunRecord()->acknowledgedAlarm, QString::fromLatin1(kLine3Alarm));
  }
  // Acknowledged: the row starts again, in the next start too.
  StationRecording after(options_, Window());
  EXPECT_EQ(after.PendingAlarm(), QString());
}

// The operator's habit: click Run, then scan the board. The alarm comes up
// first; the scanner's serial and Enter, and a stray Space, keep it up and are
// not taken as the next board's serial. A click acknowledges it.
TEST_F(FixtureAlarmRunTest, AScanNeitherAcknowledgesItNorBecomesTheSerial) {
  for (int board = 0; board < 3; ++board) OneBoardOn(3);
  options_.records.askSerial = true;
  StationRecording recording(options_, Window());
  ASSERT_EQ(recording.PendingAlarm(), QString::fromLatin1(kLine3Alarm));

  bool upAfterScan = false;
  QString serialShown = QStringLiteral("<no serial dialog>");
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<FixtureAlarmBox*>(modal)) {
      // Keys go where a keyboard's go: the focused control, else the window.
      auto keys = [box] { return box->focusWidget() ? box->focusWidget() : box; };
      QTest::keyClicks(keys(), QStringLiteral("TV-000123 acb"));
      QTest::keyClick(keys(), Qt::Key_Return);
      QTest::keyClick(keys(), Qt::Key_Enter, Qt::KeypadModifier);
      QTest::keyClick(keys(), Qt::Key_Space);
      QCoreApplication::processEvents();
      upAfterScan = QApplication::activeModalWidget() == box && box->isVisible();
      if (!upAfterScan) return;
      QTest::mouseClick(box->AcknowledgeButton(), Qt::LeftButton);
    } else if (auto* dialog = qobject_cast<SerialDialog*>(modal)) {
      timer->stop();
      timer->deleteLater();
      serialShown = dialog->Edit()->text();
      dialog->Edit()->setText(QStringLiteral("TV-000124"));
      QTest::keyClick(dialog->Edit(), Qt::Key_Return);
    }
  });
  timer->start(5);
  Click();
  EXPECT_TRUE(upAfterScan);
  EXPECT_EQ(serialShown, QString());
  ASSERT_TRUE(recording.LastRunRecord());
  EXPECT_EQ(recording.LastRunRecord()->serial, QStringLiteral("TV-000124"));
  EXPECT_EQ(recording.LastRunRecord()->acknowledgedAlarm, QString::fromLatin1(kLine3Alarm));
}

// The keys of the dialog itself: only Alt+A acknowledges, Esc cancels, and
// nothing a scanner sends (letters, digits, Return, Enter, Space, Tab) does
// either.
TEST(FixtureAlarmBoxKeys, OnlyAltAAcknowledges) {
  const struct {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool closes;
    bool acknowledged;
  } rows[] = {
      {"Return", Qt::Key_Return, Qt::NoModifier, false, false},
      {"Enter", Qt::Key_Enter, Qt::KeypadModifier, false, false},
      {"Space", Qt::Key_Space, Qt::NoModifier, false, false},
      {"Tab", Qt::Key_Tab, Qt::NoModifier, false, false},
      {"a", Qt::Key_A, Qt::NoModifier, false, false},
      {"c", Qt::Key_C, Qt::NoModifier, false, false},
      {"Alt+A", Qt::Key_A, Qt::AltModifier, true, true},
      {"Esc", Qt::Key_Escape, Qt::NoModifier, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FixtureAlarmBox box(nullptr, QString::fromLatin1(kLine3Alarm));
    box.show();
    QApplication::setActiveWindow(&box);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    QWidget* keys = box.focusWidget() ? box.focusWidget() : &box;
    QTest::keyClick(keys, row.key, row.modifiers);
    QCoreApplication::processEvents();
    if (row.closes) {
      // A shortcut presses its button at once and lets it go a moment later.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !box.isVisible(); }, 10000));
    } else {
      EXPECT_TRUE(box.isVisible());
      EXPECT_FALSE(box.AcknowledgeButton()->isDown() || box.CancelButton()->isDown());
    }
    EXPECT_EQ(box.Acknowledged(), row.acknowledged);
  }
}

TEST_F(FixtureAlarmRunTest, SeparateStartsOnDifferentLinesRaiseNoAlarm) {
  EXPECT_EQ(OneBoardOn(3), QString());
  EXPECT_EQ(OneBoardOn(4), QString());
  EXPECT_EQ(OneBoardOn(3), QString());
  options_.fixtureAlarm = 2;
  EXPECT_EQ(OneBoardOn(3), QStringLiteral("Line 3 failed on the last 2 boards: check the cable "
                                          "and the reference board before you fail more boards."));
}

// The row's file: missing is an empty row; damaged is counted afresh and made
// sound again; two stations changing it at once lose nothing.
class FixtureAlarmRowTest : public ::testing::Test {
 protected:
  QString Path() const { return dir_.filePath(QStringLiteral("data/fixture-alarm-1.json")); }
  QTemporaryDir dir_;
};

TEST_F(FixtureAlarmRowTest, KeepsTheBoardsInAPrivateFile) {
  FixtureAlarmRow row(Path());
  EXPECT_TRUE(row.Update().boards.empty());
  EXPECT_FALSE(QFile::exists(Path())) << "reading writes nothing";
  row.Update([](FixtureAlarmRow::State& s) {
    s.boards.push_back(Board({3, 31}, {2}, "TV-1"));
    s.acknowledged = QStringLiteral("Line 3 ...");
    s.acknowledgedAt = QDateTime(QDate(2026, 12, 16), QTime(15, 0), Qt::UTC);
  });
  for (const QString& path : {Path(), QFileInfo(Path()).path()}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path.toStdString();
  }
  const FixtureAlarmRow::State back = FixtureAlarmRow(Path()).Update();
  ASSERT_EQ(back.boards.size(), 1u);
  EXPECT_EQ(back.boards[0].serial, QStringLiteral("TV-1"));
  EXPECT_EQ(back.boards[0].lines, (std::set<int>{3, 31}));
  EXPECT_EQ(back.boards[0].tests, (std::set<int>{2}));
  EXPECT_EQ(back.acknowledged, QStringLiteral("Line 3 ..."));
  EXPECT_EQ(back.acknowledgedAt, QDateTime(QDate(2026, 12, 16), QTime(15, 0), Qt::UTC));
}

TEST_F(FixtureAlarmRowTest, ADamagedFileIsCountedAfresh) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(Path()).path()));
  for (const char* damaged :
       {"{\"boards\": [{\"serial\": \"TV-1\", \"lines\": [3]", "[]",
        "{\"boards\": [{\"serial\": \"TV-1\", \"lines\": [32], \"tests\": []}]}",
        "{\"boards\": [{\"lines\": [\"3\"], \"tests\": []}]}", "\x00\xff"}) {
    SCOPED_TRACE(damaged);
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();
    FixtureAlarmRow row(Path());
    EXPECT_TRUE(row.Update().boards.empty());
    // Made sound again, so that the next start does not say it again.
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll(), QByteArray("{\"boards\":[]}"));
  }
}

TEST_F(FixtureAlarmRowTest, TwoStationsAtOnceLoseNoBoard) {
  constexpr int kEach = 25;
  auto add = [this](const char* serial) {
    FixtureAlarmRow row(Path());
    for (int i = 0; i < kEach; ++i)
      row.Update([&](FixtureAlarmRow::State& s) { s.boards.push_back(Board({i}, {}, serial)); });
  };
  std::thread a(add, "A"), b(add, "B");
  a.join();
  b.join();
  const FixtureAlarmRow::State row = FixtureAlarmRow(Path()).Update();
  EXPECT_EQ(row.boards.size(), 2u * kEach);
}

// Through the real program: one headless start per board, as a line
// controller runs it; the damaged row said once, on stderr.
TEST(FixtureAlarmStation, HeadlessStartsCountTogether) {
  QTemporaryDir dir;
  const QString bench = dir.filePath(QStringLiteral("bench.json"));
  QFile file(bench);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"boards": [{"slot": 0, "pid": "0x800F", "reference": true},
                             {"slot": 1, "pid": "0x800F", "faults": {"stuckLow": "0x8"}}]})");
  file.close();
  QProcessEnvironment env = NoDisplayEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
  const QStringList args = {QStringLiteral("--simulate"),
                            bench,
                            QStringLiteral("--headless"),
                            QStringLiteral("--records"),
                            dir.filePath(QStringLiteral("runs.sqlite")),
                            QStringLiteral("--sequence"),
                            QStringLiteral("0")};
  const QString alarm = QString::fromLatin1(kLine3Alarm) + QLatin1Char('\n');
  for (int board = 1; board <= 4; ++board) {
    SCOPED_TRACE(board);
    const StationRun run = RunStation(args, env);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 1);
    // After the third board's run; before the fourth board's, and after it as
    // it still stands.
    EXPECT_EQ(run.err, board < 3 ? QString() : board == 3 ? alarm : alarm + alarm);
  }
  const QStringList rows = QDir(dir.filePath(QStringLiteral("data/tarvel-station")))
                               .entryList({QStringLiteral("fixture-alarm-*.json")});
  ASSERT_EQ(rows.size(), 1);
  QFile row(dir.filePath(QStringLiteral("data/tarvel-station/")) + rows[0]);
  ASSERT_TRUE(row.open(QIODevice::WriteOnly));
  row.write("{\"boards\": [");
  row.close();
  const StationRun damaged = RunStation(args, env);
  EXPECT_EQ(damaged.err, QStringLiteral("tarvel-station: fixture alarm: %1 is damaged (%2); the "
                                        "boards are counted afresh\n")
                             .arg(row.fileName(), QStringLiteral("unterminated array")));
}

}  // namespace

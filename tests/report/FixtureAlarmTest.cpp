// The fixture alarm's decision over the last boards, and the station saying it
// before the next run until the operator acknowledges it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "app/FixtureAlarm.h"
#include "app/RunRecording.h"
#include "log/LogMemo.h"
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
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      timer->stop();
      timer->deleteLater();
      said_.append(box->text());
      for (QAbstractButton* b : box->buttons())
        if ((b->text() == QLatin1String("Acknowledge")) == acknowledge) {
          b->click();
          return;
        }
    });
    timer->start(5);
  }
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
  ASSERT_TRUE(LastRunRecord());
  EXPECT_EQ(LastRunRecord()->fixtureAlarm, text);
  const QString third = LastRunRecord()->id;

  // Cancelled: no run, the alarm stands.
  WhenAlarmed(false);
  Click();
  EXPECT_EQ(said_, QStringList{text});
  EXPECT_EQ(LastRunRecord()->id, third);
  EXPECT_EQ(recording.PendingAlarm(), text);

  // Acknowledged: the run goes on and its record keeps the acknowledgement;
  // the row starts again.
  WhenAlarmed(true);
  Click();
  EXPECT_EQ(said_.size(), 2);
  EXPECT_NE(LastRunRecord()->id, third);
  EXPECT_EQ(LastRunRecord()->acknowledgedAlarm, text);
  EXPECT_TRUE(LastRunRecord()->acknowledgedAt.isValid());
  EXPECT_TRUE(LastRunRecord()->fixtureAlarm.isEmpty());
  EXPECT_TRUE(recording.PendingAlarm().isEmpty());
}

TEST_F(FixtureAlarmRunTest, ZeroTurnsItOff) {
  options_.fixtureAlarm = 0;
  StationRecording recording(options_, Window());
  for (int i = 0; i < 4; ++i) Click();
  EXPECT_TRUE(recording.PendingAlarm().isEmpty());
  EXPECT_TRUE(LastRunRecord()->fixtureAlarm.isEmpty());
}

}  // namespace

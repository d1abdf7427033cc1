// The four streaming tests' plan as the result log shows it, and the clock
// the track bar sets.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QTest>

#include "board/Detection.h"
#include "board/Plinto.h"
#include "log/LogMemo.h"
#include "log/Logs.h"
#include "prodtest/TestPlan.h"
#include "tests/support/StationTest.h"
#include "tests/window/QtPrint.h"

namespace {

QStringList Plan(int mhz) {
  const QString n = QString::number(mhz);
  return {
      "Test 0 => Test board writing to reference board (" + n + "MHz clock source).",
      "Test 1 => Test board (" + n + "MHz clock source) writing to reference board.",
      "Test 2 => Reference board writing to test board (" + n + "MHz clock source).",
      "Test 3 => Reference board (" + n + "MHz clock source) writing to test board.",
      "Streaming Size: 1024 words",
  };
}

struct BenchCase {
  const char* name;
  std::vector<uint32_t> boardSlots;  // reference first, then the board under test
};

void PrintTo(const BenchCase& c, std::ostream* os) { *os << c.name; }

class PlanOnBench : public StationTest, public ::testing::WithParamInterface<BenchCase> {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    sim::BenchSpec bench;
    for (size_t i = 0; i < GetParam().boardSlots.size(); ++i) {
      sim::BoardSpec b;
      b.slot = GetParam().boardSlots[i];
      b.reference = i == 0;
      bench.boards.push_back(b);
    }
    UseBench(bench);
  }
  uint32_t Slot(size_t i) {
    return i < GetParam().boardSlots.size() ? GetParam().boardSlots[i] : NoDevice;
  }
};

// The first pass prints the plan, boards or no boards, and then not again
// until the clock changes.
TEST_P(PlanOnBench, PrintedOnceAfterStartAndAfterEveryClockChange) {
  TMainForm& w = Window();
  EXPECT_TRUE(ResultLines().isEmpty());
  Detect();
  EXPECT_EQ(ResultLines(), Plan(1));
  // The boards of the pass, -1 included, are in the plan.
  EXPECT_EQ(TestPlan[0].Reader, Slot(0));
  EXPECT_EQ(TestPlan[0].Writer, Slot(1));
  EXPECT_EQ(TestPlan[3].Reader, Slot(1));
  EXPECT_EQ(TestPlan[3].Writer, Slot(0));

  Detect();
  EXPECT_EQ(ResultLines(), Plan(1));
  ClearResultLog();  // as a test run does
  Detect();
  EXPECT_TRUE(ResultLines().isEmpty());

  LogLine("from before");
  QTest::keyClick(w.TrackBar1, Qt::Key_End);
  ASSERT_EQ(w.TrackBar1->value(), 40);
  EXPECT_EQ(w.Label4->text(), "40 MHz");
  EXPECT_TRUE(ResultLines().isEmpty());
  Detect();
  EXPECT_EQ(ResultLines(), Plan(40));
  Detect();
  EXPECT_EQ(ResultLines(), Plan(40));

  QTest::keyClick(w.TrackBar1, Qt::Key_Left);
  EXPECT_EQ(w.Label4->text(), "39 MHz");
  Detect();
  EXPECT_EQ(ResultLines(), Plan(39));
}

INSTANTIATE_TEST_SUITE_P(Plan, PlanOnBench,
                         ::testing::Values(BenchCase{"NoBoards", {}},
                                           BenchCase{"BothBoards", {0, 1}},
                                           BenchCase{"BothBoardsElsewhere", {9, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

class TestPlanTest : public StationTest {};

// Which side clocks each test is fixed; only the rate follows the track bar.
TEST_F(TestPlanTest, ClockSettingChangesOnlyTheClockingSide) {
  TMainForm& w = Window();
  for (const int mhz : {40, 1, 17}) {
    SCOPED_TRACE(mhz);
    w.TrackBar1->setValue(mhz);
    const uint32_t n = static_cast<uint32_t>(mhz);
    EXPECT_EQ(TestPlan[0].ReaderClock, n);
    EXPECT_EQ(TestPlan[0].WriterClock, 0u);
    EXPECT_EQ(TestPlan[1].ReaderClock, 0u);
    EXPECT_EQ(TestPlan[1].WriterClock, n);
    EXPECT_EQ(TestPlan[2].ReaderClock, n);
    EXPECT_EQ(TestPlan[2].WriterClock, 0u);
    EXPECT_EQ(TestPlan[3].ReaderClock, 0u);
    EXPECT_EQ(TestPlan[3].WriterClock, n);
    EXPECT_EQ(w.Label4->text(), QString::number(mhz) + " MHz");
    EXPECT_FALSE(PlanShown);
  }
}

TEST_F(TestPlanTest, ClockText) {
  EXPECT_EQ(ClockText(0), "");
  EXPECT_EQ(ClockText(1), " (1MHz clock source)");
  EXPECT_EQ(ClockText(40), " (40MHz clock source)");
  EXPECT_EQ(ClockText(4294967295u), " (4294967295MHz clock source)");
}

}  // namespace

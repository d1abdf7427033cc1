// The static-line test: its patterns, how a pass reports mismatches and stuck
// lines, faulty wiring on the bench, and boards that go away mid-pass.
#include <gtest/gtest.h>

#include <set>

#include "board/BoardOps.h"
#include "log/Logs.h"
#include "prodtest/RunMarks.h"
#include "prodtest/SlowDio.h"
#include "tests/run/RunSupport.h"

namespace {

// ---- patterns ----

struct PatternCase {
  int step;
  uint32_t pattern;
};
void PrintTo(const PatternCase& c, std::ostream* os) { *os << "step " << c.step; }

class SlowPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(SlowPatternTest, StepGivesItsPattern) {
  EXPECT_EQ(SlowPattern(GetParam().step), GetParam().pattern) << "step " << GetParam().step;
}

INSTANTIATE_TEST_SUITE_P(
    SlowDio, SlowPatternTest,
    ::testing::Values(PatternCase{0, 0x00000000}, PatternCase{1, 0x01010101},
                      PatternCase{90, 0x5A5A5A5A}, PatternCase{255, 0xFFFFFFFF},
                      PatternCase{256, 0x00000000}, PatternCase{257, 0x00000001},
                      PatternCase{258, 0x00000003}, PatternCase{287, 0x7FFFFFFF},
                      PatternCase{288, 0xFFFFFFFF}, PatternCase{289, 0xFFFFFFFE},
                      PatternCase{319, 0x80000000}),
    [](const auto& info) { return "Step" + std::to_string(info.param.step); });

TEST(SlowDio, ThreeHundredTwentyStepsGive318DistinctPatterns) {
  std::set<uint32_t> patterns;
  for (int i = 0; i < SlowSteps; ++i) patterns.insert(SlowPattern(i));
  EXPECT_EQ(SlowSteps, 320);
  EXPECT_EQ(patterns.size(), 318u);
}

// ---- comparing and reporting one pass ----

class SlowReportTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    Window();
    ClearResultLog();
  }
  TRunState run;
};

TEST_F(SlowReportTest, MatchingWordsLeaveEverythingAlone) {
  CompareSlowWord(0x5A5A5A5A, 0x5A5A5A5A, run);
  EXPECT_FALSE(run.StepFailed);
  EXPECT_EQ(run.MismatchCount, 0);
  EXPECT_EQ(run.StuckHigh, 0u);
  EXPECT_EQ(run.StuckLow, 0u);
  ReportStuckBits(run);
  EXPECT_TRUE(ResultLines().isEmpty());
}

TEST_F(SlowReportTest, OnlyTheFirstMismatchIsShownAndTheSecondAnnouncesMore) {
  CompareSlowWord(0x0000ABCD, 0x00000000, run);  // bits received high
  CompareSlowWord(0x00000000, 0x01000000, run);  // a bit received low
  CompareSlowWord(0x00000100, 0x00000000, run);
  CompareSlowWord(0x00000001, 0x00000001, run);  // matches: counts for nothing
  EXPECT_TRUE(run.StepFailed);
  EXPECT_EQ(run.MismatchCount, 3);
  EXPECT_EQ(run.StuckHigh, 0x0000ABCDu | 0x00000100u);
  EXPECT_EQ(run.StuckLow, 0x01000000u);
  EXPECT_EQ(ResultLines(),
            (QStringList{"Mismatch: 0000ABCD XOR 00000000 = 0000ABCD", "More mismatches..."}));
}

struct StuckCase {
  const char* name;
  uint32_t high, low;
  QStringList lines;
};
void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class StuckBitsTest : public SlowReportTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckBitsTest, ReportsEachKindOnceAndStartsAfresh) {
  run.StuckHigh = GetParam().high;
  run.StuckLow = GetParam().low;
  run.MismatchCount = 7;
  ReportStuckBits(run);
  EXPECT_EQ(ResultLines(), GetParam().lines);
  EXPECT_EQ(run.StuckHigh, 0u);
  EXPECT_EQ(run.StuckLow, 0u);
  EXPECT_EQ(run.MismatchCount, 7) << "the count stays until the next pass starts";
}

INSTANTIATE_TEST_SUITE_P(
    SlowDio, StuckBitsTest,
    ::testing::Values(
        StuckCase{"None", 0, 0, {}},
        StuckCase{"High", 0x00000008, 0, {"Bits that may be stuck high: 00000008"}},
        StuckCase{"Low", 0, 0xF0000000, {"Bits that may be stuck low: F0000000"}},
        // Lines seen wrong both ways appear only as complex.
        StuckCase{
            "BothWaysOnly", 0x00A00000, 0x00A00000, {"Bits with more complex errors: 00A00000"}},
        StuckCase{"AllThreeInOrder",
                  0x80000001,
                  0x00010001,
                  {"Bits that may be stuck high: 80000000", "Bits that may be stuck low: 00010000",
                   "Bits with more complex errors: 00000001"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlowReportTest, DisconnectionNamesTheReferenceBoardFirst) {
  RefRemoved = true;
  UutRemoved = true;
  ReportDisconnection(run);
  EXPECT_EQ(run.Verdict, VerdictFail);
  EXPECT_EQ(ResultLines(), (QStringList{"", "DISCONNECTION:", "Reference board disconnected.",
                                        "Board under test disconnected.", "Aborting test."}));
}

// ---- whole runs with faulty wiring ----

const QStringList kUpToSlowDio = {"Overall: FAIL", "", "Basic Config: PASS", "", "Slow DIO"};
const QStringList kSkipped = {"Skipping fast DIO because of previous failures.", "", ""};

// A board's faulty connector lines on the simulated bench.
struct Lines {
  uint32_t stuckHigh = 0, stuckLow = 0, open = 0;
};

sim::Faults FaultsOf(const Lines& lines) {
  sim::Faults f;
  f.stuckHigh = lines.stuckHigh;
  f.stuckLow = lines.stuckLow;
  f.open = lines.open;
  return f;
}

struct WiringCase {
  const char* name;
  Lines ref, uut;     // on the simulated bench
  uint32_t refFlips;  // nonzero: the fake, the reference reading these lines inverted
  QStringList pass1, pass2;
};
void PrintTo(const WiringCase& c, std::ostream* os) { *os << c.name; }

class SlowWiringTest : public RunTest, public ::testing::WithParamInterface<WiringCase> {};

TEST_P(SlowWiringTest, ListedRunReportsTheFaultyLinesAndSkipsFastDio) {
  const WiringCase& c = GetParam();
  if (c.refFlips != 0) {
    WireBoards(DetectedFake(), c.refFlips);
  } else {
    auto bench = TwoBoardBench();
    for (auto& board : bench.boards) board.faults = FaultsOf(board.reference ? c.ref : c.uut);
    UseBench(bench);
    Detect();
  }
  const QStringList lines = Click(Window().TestNewButton);
  EXPECT_EQ(lines, kUpToSlowDio + c.pass1 + c.pass2 + kSkipped);
  EXPECT_EQ(VerdictState, BannerFail);
  // Each pass's lines, its stuck-bit report included, are the step's own in the record.
  std::vector<QStringList> stepLines;
  for (const StepMark& m : Window().LastRunMarks().steps)
    if (m.step.startsWith(QLatin1String("Write ")))
      stepLines.push_back(lines.mid(m.firstLine, m.lineCount));
  EXPECT_EQ(stepLines, (std::vector<QStringList>{c.pass1, c.pass2}));
}

INSTANTIATE_TEST_SUITE_P(
    SlowDio, SlowWiringTest,
    ::testing::Values(
        // Line 3 of the board under test never goes high: the first pattern with
        // bit 3 set is 08080808 (step 8), in both passes.
        WiringCase{"UutLine3StuckLow",
                   {},
                   Lines{.stuckLow = 0x00000008},
                   0,
                   {"Write ABC, Read D: FAIL", "Mismatch: 08080800 XOR 08080808 = 00000008",
                    "More mismatches...", "Bits that may be stuck low: 00000008"},
                   {"Write D, Read ABC: FAIL", "Mismatch: 08080800 XOR 08080808 = 00000008",
                    "More mismatches...", "Bits that may be stuck low: 00000008"}},
        // Line 17 (port C) never goes low: the very first pattern, 0, shows it.
        WiringCase{"UutLine17StuckHigh",
                   {},
                   Lines{.stuckHigh = 0x00020000},
                   0,
                   {"Write ABC, Read D: FAIL", "Mismatch: 00020000 XOR 00000000 = 00020000",
                    "More mismatches...", "Bits that may be stuck high: 00020000"},
                   {"Write D, Read ABC: FAIL", "Mismatch: 00020000 XOR 00000000 = 00020000",
                    "More mismatches...", "Bits that may be stuck high: 00020000"}},
        // The reference board's pin of line 27 (port D) is open: it neither
        // drives the cable nor sees it, and the pull-up reads as 1.
        WiringCase{"RefLine27Open",
                   Lines{.open = 0x08000000},
                   {},
                   0,
                   {"Write ABC, Read D: FAIL", "Mismatch: 08000000 XOR 00000000 = 08000000",
                    "More mismatches...", "Bits that may be stuck high: 08000000"},
                   {"Write D, Read ABC: FAIL", "Mismatch: 08000000 XOR 00000000 = 08000000",
                    "More mismatches...", "Bits that may be stuck high: 08000000"}},
        // Two faults in one pass: the first mismatch (pattern 0) shows only the
        // high line; the summary names both, high first.
        WiringCase{"UutLine30HighAndLine3Low",
                   {},
                   Lines{.stuckHigh = 0x40000000, .stuckLow = 0x00000008},
                   0,
                   {"Write ABC, Read D: FAIL", "Mismatch: 40000000 XOR 00000000 = 40000000",
                    "More mismatches...", "Bits that may be stuck high: 40000000",
                    "Bits that may be stuck low: 00000008"},
                   {"Write D, Read ABC: FAIL", "Mismatch: 40000000 XOR 00000000 = 40000000",
                    "More mismatches...", "Bits that may be stuck high: 40000000",
                    "Bits that may be stuck low: 00000008"}},
        // The reference board reads line 5 inverted while the board under test
        // drives it: wrong both ways in pass 1; pass 2 (reference drives A-C)
        // passes and still runs after the failed pass 1.
        WiringCase{"RefReadsLine5InvertedBothWays",
                   {},
                   {},
                   0x00000020,
                   {"Write ABC, Read D: FAIL", "Mismatch: 00000020 XOR 00000000 = 00000020",
                    "More mismatches...", "Bits with more complex errors: 00000020"},
                   {"Write D, Read ABC: PASS"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, FailedConfigureAtPassStartStillRunsAllSteps) {
  FakeDevice& fake = DetectedFake();
  GateBoardCalls(fake, [](uint32_t index, const std::string& op, int nth) {
    // Basic Config is the first configure of the board under test, pass 1's the second.
    return index == 1 && op == "DIO_ConfigureEx" && nth == 2 ? 5u : 0u;
  });
  const QStringList pass1 = {"Write ABC, Read D: FAIL", "Error 5 configuring board under test(7).",
                             "Write D, Read ABC: PASS"};
  EXPECT_EQ(Click(Window().TestNewButton), kUpToSlowDio + pass1 + kSkipped);
  const auto calls = fake.Calls();
  EXPECT_EQ(CountCalls(calls, "DIO_WriteAll(1,"), 2 * SlowSteps);
  EXPECT_EQ(CountCalls(calls, "DIO_ReadAll(0)"), 2 * SlowSteps);
}

// ---- boards that go away ----

struct RemovalCase {
  const char* name;
  std::vector<Unplugging> unpluggings;
  QStringList slowLines;  // from the first pass line on
  QStringList endLines;   // after the run's empty line
  int writes;             // DIO_WriteAll calls made, to both boards
};
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class SlowRemovalTest : public RunTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(SlowRemovalTest, RemovalEndsTheRunAtOnce) {
  const RemovalCase& c = GetParam();
  FakeDevice& fake = DetectedFake();
  UnplugDuringRun(fake, c.unpluggings);
  EXPECT_EQ(Click(Window().TestNewButton),
            kUpToSlowDio + c.slowLines + QStringList{""} + c.endLines + QStringList{""});
  EXPECT_EQ(VerdictState, BannerFail);
  const auto calls = fake.Calls();
  EXPECT_EQ(CountCalls(calls, "DIO_WriteAll("), c.writes);
  // Whatever happened, both boards are tristated last.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "DIO_ConfigureEx(0,8,FFFFFFFF,255)");
  EXPECT_EQ(calls.back(), "DIO_ConfigureEx(1,4,FFFFFFFF,255)");
}

const QStringList kUutGone = {"", "DISCONNECTION:", "Board under test disconnected.",
                              "Aborting test."};

INSTANTIATE_TEST_SUITE_P(
    SlowDio, SlowRemovalTest,
    ::testing::Values(
        // Gone at step 10 of pass 1.
        RemovalCase{
            "UutDuringPass1",
            {{1, "DIO_WriteAll", 11}},
            QStringList{"Write ABC, Read D: FAIL", "Error 1617 writing board under test DIO.",
                        "Error 1617 reading board under test DIO."} +
                kUutGone,
            {"Error 1617 tristating board under test."},
            22},
        // Gone at step 5 of pass 2, where the reference board is written first.
        RemovalCase{
            "RefDuringPass2",
            {{0, "DIO_WriteAll", SlowSteps + 6}},
            {"Write ABC, Read D: PASS", "Write D, Read ABC: FAIL",
             "Error 1617 writing REFERENCE board DIO.", "Error 1617 reading REFERENCE board DIO.",
             "", "DISCONNECTION:", "Reference board disconnected.", "Aborting test."},
            {"Error 1617 tristating REFERENCE board."},
            2 * SlowSteps + 12},
        RemovalCase{
            "BothDuringPass1",
            {{1, "DIO_WriteAll", 4}, {0, "DIO_WriteAll", 4}},
            {"Write ABC, Read D: FAIL", "Error 1617 writing board under test DIO.",
             "Error 1617 writing REFERENCE board DIO.", "Error 1617 reading board under test DIO.",
             "Error 1617 reading REFERENCE board DIO.", "", "DISCONNECTION:",
             "Reference board disconnected.", "Board under test disconnected.", "Aborting test."},
            {"Error 1617 tristating REFERENCE board.", "Error 1617 tristating board under test."},
            8},
        // Noticed by pass 2's opening configure; reported after its first step.
        RemovalCase{"UutAtPass2Configure",
                    {{1, "DIO_ConfigureEx", 4}},
                    QStringList{"Write ABC, Read D: PASS", "Write D, Read ABC: FAIL",
                                "Error 1617 configuring board under test(8).",
                                "Error 1617 writing board under test DIO.",
                                "Error 1617 reading board under test DIO."} +
                        kUutGone,
                    {"Error 1617 tristating board under test."},
                    2 * SlowSteps + 2},
        // Noticed only by pass 2's closing tristate: no step follows, so no
        // disconnection block; the run ends as after any failed pass.
        RemovalCase{"UutAtPass2Tristate",
                    {{1, "DIO_ConfigureEx", 5}},
                    {"Write ABC, Read D: PASS", "Write D, Read ABC: FAIL",
                     "Error 1617 tristating board under test.",
                     "Skipping fast DIO because of previous failures."},
                    {"Error 1617 tristating board under test."},
                    4 * SlowSteps}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// One run from the click: the boards it needs, Basic Config, the order of the
// steps and their lines, the tests a run streams, and the tristated ending.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "app/Headless.h"
#include "board/Detection.h"
#include "board/Plinto.h"
#include "log/Logs.h"
#include "prodtest/SlowDio.h"
#include "prodtest/StreamBuffers.h"
#include "prodtest/TestPlan.h"
#include "tests/run/RunSupport.h"

namespace {

QStringList StartingWith(const QStringList& lines, const QString& prefix) {
  QStringList matching;
  for (const QString& line : lines)
    if (line.startsWith(prefix)) matching.append(line);
  return matching;
}

std::vector<std::string> StartingWith(const std::vector<std::string>& calls,
                                      const std::string& prefix) {
  std::vector<std::string> matching;
  for (const std::string& call : calls)
    if (call.rfind(prefix, 0) == 0) matching.push_back(call);
  return matching;
}

// Moves the tests named by `numbers` into RunList in that order, as the operator does.
void ListTests(TMainForm& w, std::initializer_list<int> numbers) {
  for (int n : numbers) {
    const auto found = w.TestsList->findItems("Test " + QString::number(n), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    w.TestsList->setCurrentItem(found.first());
    w.AddButton->click();
  }
}

TEST_F(RunTest, HealthyBenchPassesTheListedRun) {
  UseBench(TwoBoardBench());
  Detect();
  ASSERT_TRUE(Window().TestNewButton->isEnabled());
  ASSERT_EQ(Window().RunList->count(), 0);
  EXPECT_EQ(Click(Window().TestNewButton),
            (QStringList{"Overall: PASS", "", "Basic Config: PASS", "", "Slow DIO",
                         "Write ABC, Read D: PASS", "Write D, Read ABC: PASS", "", "Fast DIO: PASS",
                         "", "Checking FIFO sizes...", "FIFO sizes match.", ""}));
  EXPECT_EQ(VerdictState, BannerPass);
  EXPECT_EQ(Window().PassFailLabel->text(), "PASS");
  // Restored: the timer runs again and the buffers are gone.
  EXPECT_TRUE(Window().CheckTime->isActive());
  EXPECT_FALSE(WriteData);
  EXPECT_FALSE(ReadData);
  EXPECT_FALSE(Window().RunInProgress());
}

TEST_F(RunTest, SingleRunConfiguresAndDrivesTheBoardsInOrder) {
  FakeDevice& fake = DetectedFake();
  LoopStreamsBack(fake);
  Click(Window().RunSingleTest);
  ASSERT_EQ(VerdictState, BannerPass);
  const auto calls = fake.Calls();

  const std::vector<std::string> configures = {
      // Basic Config
      "DIO_ConfigureEx(0,8,FFFFFFFF,255)", "DIO_ConfigureEx(1,4,FFFFFFFF,255)",
      // "Write ABC, Read D: " starts and ends
      "DIO_ConfigureEx(1,7,FFFFFFFF,0)", "DIO_ConfigureEx(0,8,FFFFFFFF,0)",
      "DIO_ConfigureEx(0,4,FFFFFFFF,255)", "DIO_ConfigureEx(1,8,FFFFFFFF,255)",
      // "Write D, Read ABC: "
      "DIO_ConfigureEx(1,8,FFFFFFFF,0)", "DIO_ConfigureEx(0,7,FFFFFFFF,0)",
      "DIO_ConfigureEx(0,4,FFFFFFFF,255)", "DIO_ConfigureEx(1,8,FFFFFFFF,255)",
      // the streaming test
      "DIO_ConfigureEx(0,4,FFFFFFFF,1)", "DIO_ConfigureEx(1,8,FFFFFFFF,1)",
      "DIO_ConfigureEx(0,4,FFFFFFFF,255)", "DIO_ConfigureEx(1,8,FFFFFFFF,255)",
      // the end of the run
      "DIO_ConfigureEx(0,8,FFFFFFFF,255)", "DIO_ConfigureEx(1,4,FFFFFFFF,255)"};
  EXPECT_EQ(StartingWith(calls, "DIO_ConfigureEx"), configures);
  EXPECT_EQ(calls.back(), "DIO_ConfigureEx(1,4,FFFFFFFF,255)");

  std::vector<std::string> statics;
  for (const std::string& call : calls)
    if (call.rfind("DIO_WriteAll", 0) == 0 || call.rfind("DIO_ReadAll", 0) == 0)
      statics.push_back(call);
  ASSERT_EQ(statics.size(), 4u * 2 * SlowSteps);
  // The board under test drives A-C in pass 1 and is written and read first;
  // in pass 2 the reference board is.
  for (int pass = 0; pass < 2; ++pass) {
    const std::string abc = pass == 0 ? "1" : "0";
    const std::string d = pass == 0 ? "0" : "1";
    for (int i = 0; i < SlowSteps; ++i) {
      const std::string p = QString::number(SlowPattern(i), 16).toUpper().toStdString();
      const size_t at = (static_cast<size_t>(pass) * SlowSteps + i) * 4;
      const std::vector<std::string> step(statics.begin() + at, statics.begin() + at + 4);
      ASSERT_EQ(step,
                (std::vector<std::string>{"DIO_WriteAll(" + abc + "," + p + ")",
                                          "DIO_WriteAll(" + d + "," + p + ")",
                                          "DIO_ReadAll(" + abc + ")", "DIO_ReadAll(" + d + ")"}))
          << "pass " << pass + 1 << " step " << i;
    }
  }
}

// ---- Basic Config ----

const std::vector<std::string> kBasicConfigCalls = {"DIO_ConfigureEx(0,8,FFFFFFFF,255)",
                                                    "DIO_ConfigureEx(1,4,FFFFFFFF,255)",
                                                    "DIO_StreamOpen(0,0)",
                                                    "DIO_StreamClose(0)",
                                                    "DIO_StreamOpen(1,FFFFFFFF)",
                                                    "DIO_StreamClose(1)"};

struct BasicConfigCase {
  const char* name;
  uint32_t board;
  std::string op;
  uint32_t status;
  QString error;
  size_t callsMade;  // of Basic Config's six, the failing one included
};
void PrintTo(const BasicConfigCase& c, std::ostream* os) { *os << c.name; }

class BasicConfigTest : public RunTest, public ::testing::WithParamInterface<BasicConfigCase> {};

TEST_P(BasicConfigTest, FirstFailureEndsTheRunAndBoardsAreStillTristated) {
  const BasicConfigCase& c = GetParam();
  FakeDevice& fake = DetectedFake();
  GateBoardCalls(fake, [c](uint32_t index, const std::string& op, int nth) {
    return index == c.board && op == c.op && nth == 1 ? c.status : 0u;
  });
  EXPECT_EQ(Click(Window().TestNewButton),
            (QStringList{"Overall: FAIL", "", "Basic Config: FAIL", c.error,
                         "This isn't going to work.", "", ""}));
  EXPECT_EQ(VerdictState, BannerFail);
  std::vector<std::string> expected(kBasicConfigCalls.begin(),
                                    kBasicConfigCalls.begin() + c.callsMade);
  expected.push_back("DIO_ConfigureEx(0,8,FFFFFFFF,255)");
  expected.push_back("DIO_ConfigureEx(1,4,FFFFFFFF,255)");
  EXPECT_EQ(fake.Calls(), expected);
  EXPECT_FALSE(WriteData);
  EXPECT_TRUE(Window().CheckTime->isActive());
}

INSTANTIATE_TEST_SUITE_P(
    Run, BasicConfigTest,
    ::testing::Values(BasicConfigCase{"RefConfigure", 0, "DIO_ConfigureEx", 5,
                                      "Error 5 tristating REFERENCE board.", 1},
                      BasicConfigCase{"UutConfigure", 1, "DIO_ConfigureEx", 31,
                                      "Error 31 tristating board under test.", 2},
                      BasicConfigCase{"RefStreamOpen", 0, "DIO_StreamOpen", 1617,
                                      "Error 1617 opening stream on REFERENCE board.", 3},
                      BasicConfigCase{"RefStreamClose", 0, "DIO_StreamClose", 1617,
                                      "Error 1617 closing stream on REFERENCE board.", 4},
                      BasicConfigCase{"UutStreamOpen", 1, "DIO_StreamOpen", 87,
                                      "Error 87 opening stream on board under test.", 5},
                      BasicConfigCase{"UutStreamClose", 1, "DIO_StreamClose", 4294967295u,
                                      "Error 4294967295 closing stream on board under test.", 6}),
    [](const auto& info) { return std::string(info.param.name); });

struct DirectionCase {
  uint32_t pid;
  std::string refOpen, uutOpen;         // Basic Config's stream opens
  std::vector<std::string> fifoClocks;  // the FIFO check's writer, then its reader
};
void PrintTo(const DirectionCase& c, std::ostream* os) { *os << std::hex << c.pid; }

class StreamDirectionTest : public RunTest, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(StreamDirectionTest, BoardsOpenTheirStreamsTheWayTheBoardUnderTestCanGo) {
  const DirectionCase& c = GetParam();
  FakeDevice& fake = DetectedFake(c.pid);
  const QStringList lines = Click(Window().TestNewButton);
  ASSERT_EQ(VerdictState, BannerPass) << lines.join('\n').toStdString();
  const auto calls = fake.Calls();
  const auto opens = StartingWith(calls, "DIO_StreamOpen");
  ASSERT_GE(opens.size(), 2u);
  EXPECT_EQ(opens[0], c.refOpen);
  EXPECT_EQ(opens[1], c.uutOpen);
  EXPECT_EQ(StartingWith(calls, "DIO_StreamSetClocks"), c.fifoClocks);
  EXPECT_TRUE(lines.contains("Checking FIFO sizes..."));
}

INSTANTIATE_TEST_SUITE_P(
    Run, StreamDirectionTest,
    ::testing::Values(
        DirectionCase{0x800F,
                      "DIO_StreamOpen(0,0)",
                      "DIO_StreamOpen(1,FFFFFFFF)",
                      {"DIO_StreamSetClocks(1,2000000,2000000)", "DIO_StreamSetClocks(0,0,0)"}},
        // Cannot read: the reference reads and the board under test writes.
        DirectionCase{0x800E,
                      "DIO_StreamOpen(0,FFFFFFFF)",
                      "DIO_StreamOpen(1,0)",
                      {"DIO_StreamSetClocks(1,2000000,2000000)", "DIO_StreamSetClocks(0,0,0)"}},
        // Cannot write: the FIFO check lets the reference board write.
        DirectionCase{0x800D,
                      "DIO_StreamOpen(0,0)",
                      "DIO_StreamOpen(1,FFFFFFFF)",
                      {"DIO_StreamSetClocks(0,2000000,2000000)", "DIO_StreamSetClocks(1,0,0)"}}),
    [](const auto& info) {
      return "Pid" + QString::number(info.param.pid, 16).toUpper().toStdString();
    });

// ---- boards missing at the click ----

struct PresenceCase {
  const char* name;
  bool detected;  // a detection pass ran before the click
  bool ref, uut;  // the boards on the bench
  bool single;
  QString message;
};
void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.name; }

class PresenceTest : public RunTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(PresenceTest, MissingBoardAnswersOneLineAndRunsNothing) {
  const PresenceCase& c = GetParam();
  FakeDevice& fake = UseFake();
  fake.getDevices = [c] { return (c.ref ? 1u : 0u) | (c.uut ? 2u : 0u); };
  fake.byEeprom = [c](uint32_t, uint32_t, const uint8_t*) { return c.ref ? 0u : NoDevice; };
  TMainForm& w = Window();
  if (c.detected) {
    Detect();
    EXPECT_FALSE(w.TestNewButton->isEnabled());
  }
  w.SetVerdict(BannerFail);
  LogLine("a line from before");
  const QStringList detailBefore = DetailLines();
  fake.ClearCalls();

  if (c.single) {
    // Usable whatever the state of the other button.
    ASSERT_TRUE(w.RunSingleTest->isEnabled());
    w.RunSingleTest->click();
  } else {
    w.TestButtonClick(w.TestNewButton);
  }
  DrainLogs();
  EXPECT_EQ(ResultLines(), QStringList{c.message});
  EXPECT_EQ(DetailLines(), detailBefore);
  EXPECT_EQ(VerdictState, BannerBlank);
  EXPECT_EQ(w.PassFailLabel->text(), "");
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_TRUE(w.CheckTime->isActive());
  EXPECT_FALSE(WriteData);
  EXPECT_FALSE(w.RunInProgress());
}

const QString kNoRef = "No reference board found.";
const QString kNoUut = "No board under test found.";

INSTANTIATE_TEST_SUITE_P(
    Run, PresenceTest,
    ::testing::Values(PresenceCase{"NoRefListed", true, false, true, false, kNoRef},
                      PresenceCase{"NoRefSingle", true, false, true, true, kNoRef},
                      PresenceCase{"NeitherSingle", true, false, false, true, kNoRef},
                      PresenceCase{"NoUutListed", true, true, false, false, kNoUut},
                      PresenceCase{"NoUutSingle", true, true, false, true, kNoUut},
                      // Before the first pass both indices hold slot 0: never run
                      // a board against itself.
                      PresenceCase{"BeforeFirstPassListed", false, true, true, false, kNoRef},
                      PresenceCase{"BeforeFirstPassSingle", false, true, true, true, kNoRef}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what a run streams ----

TEST_F(RunTest, SingleRunStreamsOnlyTheChosenTestAndSkipsTheFifoCheck) {
  FakeDevice& fake = DetectedFake();
  LoopStreamsBack(fake);
  ListTests(Window(), {0, 1});  // not used by a single run
  Window().TestNumber->setValue(2);
  const QStringList lines = Click(Window().RunSingleTest);
  EXPECT_EQ(VerdictState, BannerPass) << lines.join('\n').toStdString();
  EXPECT_EQ(lines.value(0), "Overall: PASS");
  EXPECT_TRUE(lines.contains("Fast DIO: PASS"));
  EXPECT_FALSE(lines.contains("Checking FIFO sizes..."));
  EXPECT_TRUE(StartingWith(DetailLines(), "Running Test ").isEmpty());
  const auto calls = fake.Calls();
  // Test 2: the reference board writes the block, the board under test reads it.
  EXPECT_EQ(StartingWith(calls, "DIO_StreamFrame(0,1024)").size(), 1u);
  EXPECT_EQ(StartingWith(calls, "DIO_StreamFrame(1,1024)").size(), 0u);
  EXPECT_EQ(CountCalls(calls, "DIO_StreamSetClocks"), 2) << "the test's two boards only";
}

TEST_F(RunTest, ListedRunAnnouncesEachTestInListOrder) {
  FakeDevice& fake = DetectedFake();
  LoopStreamsBack(fake);
  ListTests(Window(), {2, 0});
  const QStringList lines = Click(Window().TestNewButton);
  EXPECT_EQ(VerdictState, BannerPass) << lines.join('\n').toStdString();
  EXPECT_EQ(StartingWith(DetailLines(), "Running Test "),
            (QStringList{"Running Test 2.", "Running Test 0."}));
  // Each test's writer sends the whole block in one frame: the reference
  // board for test 2, then the board under test for test 0.
  std::vector<std::string> blocks;
  for (const std::string& call : StartingWith(fake.Calls(), "DIO_StreamFrame("))
    if (call.ends_with(",1024)")) blocks.push_back(call);
  EXPECT_EQ(blocks,
            (std::vector<std::string>{"DIO_StreamFrame(0,1024)", "DIO_StreamFrame(1,1024)"}));
  EXPECT_TRUE(lines.contains("Checking FIFO sizes..."));
}

TEST_F(RunTest, FailingFinalTristateTurnsPassIntoFail) {
  FakeDevice& fake = DetectedFake();
  LoopStreamsBack(fake);
  int uutRestores = 0;  // UI thread only
  fake.configure = [&](uint32_t index, uint8_t mask, uint32_t, uint8_t tristate) {
    // Basic Config makes the first such call, the end of the run the second.
    return index == 1 && mask == 4 && tristate == 255 && ++uutRestores == 2 ? 5u : 0u;
  };
  const QStringList lines = Click(Window().RunSingleTest);
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines.first(), "Overall: FAIL");
  for (const char* step : {"Basic Config: PASS", "Write ABC, Read D: PASS",
                           "Write D, Read ABC: PASS", "Fast DIO: PASS"})
    EXPECT_TRUE(lines.contains(step)) << step;
  EXPECT_EQ(lines.mid(lines.size() - 3),
            (QStringList{"", "Error 5 tristating board under test.", ""}));
  EXPECT_EQ(VerdictState, BannerFail);
  EXPECT_EQ(uutRestores, 2);
}

// A board lost in the run: the detection pass that the click handler's last
// message pass may run (when the 100 ms timer is due by then, as on a loaded
// machine) clears the banner, but a headless run still exits with the run's FAIL.
TEST_F(RunTest, HeadlessExitsWithTheRunsVerdictWhenTheBannerIsClearedAfterIt) {
  sim::BenchSpec bench = TwoBoardBench();
  for (sim::BoardSpec& board : bench.boards)
    if (board.reference) board.faults.removeAfterDioCalls = 40;
  UseBench(bench);
  Detect();
  Window().CheckTime->setInterval(0);  // due at once whenever it is started
  StationOptions options;
  options.single = 0;
  testing::internal::CaptureStdout();
  const int status = RunHeadless(Window(), options);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 14), "Overall: FAIL\n");
  EXPECT_EQ(VerdictState, 0) << "the banner was not cleared: the case is not shown";
  EXPECT_EQ(Window().RunVerdict(), VerdictFail);
  EXPECT_EQ(status, 1);
}

TEST_F(RunTest, RunAssignsTheBoardsToThePlanAndLeavesTheClocks) {
  FakeDevice& fake = DetectedFake(0x800F, 3, 6);
  GateBoardCalls(fake, [](uint32_t, const std::string& op, int nth) {
    return op == "DIO_ConfigureEx" && nth == 1 ? 5u : 0u;  // the run ends in Basic Config
  });
  TestPlan = {{{9, 1, 9, 0}, {9, 0, 9, 1}, {9, 1, 9, 0}, {9, 0, 9, 1}}};
  Click(Window().TestNewButton);
  ASSERT_EQ(VerdictState, BannerFail);
  for (int n = 0; n < 4; ++n) {
    const bool refWrites = n >= 2;
    EXPECT_EQ(TestPlan[n].Reader, refWrites ? 6u : 3u) << "test " << n;
    EXPECT_EQ(TestPlan[n].Writer, refWrites ? 3u : 6u) << "test " << n;
    EXPECT_EQ(TestPlan[n].ReaderClock, n % 2 == 0 ? 1u : 0u) << "test " << n;
    EXPECT_EQ(TestPlan[n].WriterClock, n % 2 == 0 ? 0u : 1u) << "test " << n;
  }
}

}  // namespace

// Whole runs with streaming tests on the simulated bench: a healthy bench, a
// stuck streaming bit, a reader whose board moves no data, and a board under
// test with more FIFO than its product ID promises.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <thread>

#include "app/MainUnit.h"
#include "app/Station.h"
#include "board/DeviceLibrary.h"
#include "diagnosis/Diagnosis.h"
#include "platform/Thread.h"
#include "platform/Timing.h"
#include "tests/stream/StreamTestSupport.h"
#include "tests/support/StationTest.h"

namespace {

using namespace streamtest;

const QString kRef = QStringLiteral("REFERENCE board");
const QString kUut = QStringLiteral("board under test");

QString Plan(int n) {
  switch (n) {
    case 0:
      return "Test 0 => Test board writing to reference board (1MHz clock source).";
    default:
      return "Test 2 => Reference board writing to test board (1MHz clock source).";
  }
}

// The simulator's entry points, with the streaming threads' stream closes on
// the board under test watched: a writer there ends right after its close.
DeviceLibraryApi simulator;
std::thread::id uiThread;
const EndFlag uutStreamerEnded = NewEndFlag();

uint32_t WatchedStreamClose(uint32_t index) {
  if (index == 1 && std::this_thread::get_id() != uiThread)
    SignalWhenThisThreadEnds(uutStreamerEnded);
  return simulator.DIO_StreamClose(index);
}

// The FIFO check judges a stalled writer on the counter, which a run here
// slows down: the check, known by the one variable it passes for both clocks,
// runs at real speed.
uint32_t WatchedSetClocks(uint32_t index, double* readClock, double* writeClock) {
  if (readClock != nullptr && readClock == writeClock) platform::SetCounterSpeed(1.0);
  return simulator.DIO_StreamSetClocks(index, readClock, writeClock);
}

class BenchStreamTest : public StationTest {
 protected:
  std::shared_ptr<sim::Bench> Use(const sim::BenchSpec& layout) {
    auto bench = UseBench(layout);
    simulator = SimulatorApi();
    uiThread = std::this_thread::get_id();
    uutStreamerEnded->store(false);
    DeviceLibraryApi watched = simulator;
    watched.DIO_StreamClose = WatchedStreamClose;
    watched.DIO_StreamSetClocks = WatchedSetClocks;
    BindDeviceLibrary(watched);
    Window();
    Detect();
    return bench;
  }

  void List(std::initializer_list<const char*> tests) {
    for (const char* item : tests) Window().RunList->addItem(item);
  }

  // A run whose watchdog counter all but stands still: no warning, no lock-up.
  void Run(QPushButton* button) {
    platform::SetCounterSpeed(0.001);
    Window().TestButtonClick(button);
    DrainLogs();
  }

  // A single run whose reader, on the reference board, locks up: the 32 s pass
  // at once when the reader is stuck and the writer has ended. Returns once
  // the threads left behind are gone and the run's lines are in the logs.
  void RunIntoLockUp(const sim::Bench& bench) {
    {
      bool raised = false;
      UiTicker ticker([&] {
        if (raised || bench.BlockedFrames(0) == 0 || !uutStreamerEnded->load()) return;
        raised = true;
        platform::SetCounterSpeed(1000.0);
      });
      Window().TestButtonClick(Window().RunSingleTest);
    }
    platform::SetCounterSpeed(1.0);
    // Closing every slot released the stuck read; the reader was told to stop.
    ASSERT_TRUE(WaitForLeftBehindThreads());
    DrainLogs();
  }

  // Test n's lines: its mark, its test line and what follows up to the next
  // mark or empty line.
  QStringList TestLines(int n) {
    const QStringList lines = ResultLines();
    const auto at = lines.indexOf(Plan(n));
    if (at < 1) return {};
    auto end = at + 1;
    while (end < lines.size() && !QStringList{"", "PASS", "FAIL"}.contains(lines[end])) ++end;
    return lines.mid(at - 1, end - at + 1);
  }
};

// The board of the bench that is (or is not) the reference board.
sim::BoardSpec& Board(sim::BenchSpec& layout, bool reference) {
  for (sim::BoardSpec& board : layout.boards)
    if (board.reference == reference) return board;
  ADD_FAILURE() << "no such board";
  return layout.boards.front();
}

QStringList StreamedLines(const QString& readerBoard) {
  QStringList reader;
  for (int n = 0; n < 4; ++n) reader << FullFrame(n, readerBoard);
  return reader;
}

TEST_F(BenchStreamTest, HealthyListedRunOfTestsTwoThenZeroPasses) {
  Use(TwoBoardBench());
  List({"Test 2", "Test 0"});
  Run(Window().TestNewButton);

  const QStringList lines = ResultLines();
  EXPECT_EQ(lines.mid(0, 9), (QStringList{"Overall: PASS", "", "Basic Config: PASS", "", "Slow DIO",
                                          "Write ABC, Read D: PASS", "Write D, Read ABC: PASS", "",
                                          "Fast DIO: PASS"}));
  ASSERT_LT(lines.indexOf(Plan(2)), lines.indexOf(Plan(0)));
  for (const auto& [n, reader, writer] : {std::tuple{2, kUut, kRef}, std::tuple{0, kRef, kUut}}) {
    const QStringList test = TestLines(n);
    ASSERT_GE(test.size(), 2) << "test " << n;
    EXPECT_EQ(test[0], "PASS");
    const QString wrote = "    Successfully wrote 2048 to " + writer + ".";
    QStringList threads = test.mid(2);
    EXPECT_EQ(threads.removeAll(wrote), 1);
    EXPECT_EQ(threads, StreamedLines(reader)) << "test " << n;
  }
  EXPECT_EQ(lines.mid(lines.size() - 4),
            (QStringList{"", "Checking FIFO sizes...", "FIFO sizes match.", ""}));
  EXPECT_EQ(VerdictState, BannerPass);
  QStringList running;
  for (const QString& line : DetailLines())
    if (line.startsWith("Running Test ")) running << line;
  EXPECT_EQ(running, (QStringList{"Running Test 2.", "Running Test 0."}));
}

// Reads of one board come back 200 bytes at a time; the check's drain must
// still empty the chain, or the next run in the window reads its zeros.
TEST_F(BenchStreamTest, ShortReadsLeaveNothingInTheChainForTheNextRun) {
  for (const bool reference : {true, false}) {
    SCOPED_TRACE(reference ? "reference board" : "board under test");
    sim::BenchSpec layout = TwoBoardBench();
    Board(layout, reference).faults.readChunkBytes = 200;
    Use(layout);
    Window().RunList->clear();
    List({"Test 0", "Test 1", "Test 2", "Test 3"});
    for (const int run : {1, 2}) {
      SCOPED_TRACE("run " + std::to_string(run));
      Run(Window().TestNewButton);
      const QStringList lines = ResultLines();
      EXPECT_EQ(lines.value(0), "Overall: PASS");
      EXPECT_EQ(Count(lines, "PASS"), 4);
      EXPECT_TRUE(lines.contains("FIFO sizes match."));
    }
  }
}

// The operator moves the clock while test 0 streams: test 2 runs at the new
// clock, the label shows it, and the run's report stays whole, with no plan
// printed into it. The plan comes back with the next change after the run.
TEST_F(BenchStreamTest, ClockMovedDuringARunLeavesTheReportWhole) {
  Use(TwoBoardBench());
  List({"Test 0", "Test 2"});
  bool moved = false;
  UiTicker ticker([&] {
    if (moved || !Window().RunInProgress() || !ResultLines().contains(Plan(0))) return;
    moved = true;
    Window().TrackBar1->setValue(5);
  });
  Run(Window().TestNewButton);
  ASSERT_TRUE(moved);

  const QString test2At5 =
      QStringLiteral("Test 2 => Reference board writing to test board (5MHz clock source).");
  QStringList lines = ResultLines();
  EXPECT_EQ(lines.mid(0, 9), (QStringList{"Overall: PASS", "", "Basic Config: PASS", "", "Slow DIO",
                                          "Write ABC, Read D: PASS", "Write D, Read ABC: PASS", "",
                                          "Fast DIO: PASS"}));
  EXPECT_EQ(TestLines(0).value(0), "PASS");
  ASSERT_GT(lines.indexOf(test2At5), 0);
  EXPECT_EQ(lines[lines.indexOf(test2At5) - 1], "PASS");
  EXPECT_FALSE(lines.contains("Streaming Size: 1024 words"));
  EXPECT_EQ(Window().Label4->text(), "5 MHz");

  Detect();
  EXPECT_EQ(ResultLines(), lines);
  Window().TrackBar1->setValue(6);
  Detect();
  lines = ResultLines();
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], "Test 0 => Test board writing to reference board (6MHz clock source).");
  EXPECT_EQ(lines[4], "Streaming Size: 1024 words");
}

TEST_F(BenchStreamTest, StuckStreamingBitFailsFastDio) {
  sim::BenchSpec layout = TwoBoardBench();
  Board(layout, false).faults.streamStuckLow = 0x0004;
  Use(layout);
  Run(Window().RunSingleTest);

  const QStringList lines = ResultLines();
  QStringList found;
  for (const QString& line : lines)
    if (line.startsWith("\tMismatch") || line.startsWith("\tMore") || line.startsWith("\tBits"))
      found << line;
  // Test 0 sends 0x0101 x k from word 2 on: bit 2 is set where k has it.
  EXPECT_EQ(found, (QStringList{"\tMismatch @ 4: 0400 <> 0404", "\tMismatch @ 5: 0501 <> 0505",
                                "\tMismatch @ 6: 0602 <> 0606", "\tMismatch @ 7: 0703 <> 0707",
                                "\tMismatch @ C: 0C08 <> 0C0C", "\tMismatch @ D: 0D09 <> 0D0D",
                                "\tMismatch @ E: 0E0A <> 0E0E", "\tMismatch @ F: 0F0B <> 0F0F",
                                "\tMore mismatches...", "\tBits that may be stuck low: 0004"}));
  EXPECT_EQ(TestLines(0).value(0), "FAIL");
  EXPECT_TRUE(lines.contains("Fast DIO: FAIL"));
  EXPECT_EQ(lines.value(0), "Overall: FAIL");
  int failLines = 0;
  for (const QString& line : DetailLines()) failLines += line.endsWith(" --- fail") ? 1 : 0;
  EXPECT_EQ(failLines, 512);
}

TEST_F(BenchStreamTest, StalledReaderLocksUpAndTheNextRunStillWorks) {
  sim::BenchSpec layout = TwoBoardBench();
  Board(layout, true).faults.streamStall = true;  // the reference board reads in test 0
  auto bench = Use(layout);
  const uint64_t closesBefore[] = {bench->CallCount(0, sim::Op::CloseDevice),
                                   bench->CallCount(1, sim::Op::CloseDevice)};
  ASSERT_NO_FATAL_FAILURE(RunIntoLockUp(*bench));
  const QStringList lines = ResultLines();
  const auto lockUp = lines.indexOf("DIO read thread locked up on REFERENCE board.");
  ASSERT_GT(lockUp, 0);
  EXPECT_EQ(lines.mid(lockUp + 1, 4), UnplugBlock());
  EXPECT_EQ(TestLines(0).value(0), "FAIL");
  EXPECT_EQ(Count(lines, "Fast DIO: FAIL"), 1);
  EXPECT_EQ(lines.value(0), "Overall: FAIL");
  EXPECT_EQ(VerdictState, BannerFail);
  EXPECT_EQ(bench->CallCount(0, sim::Op::CloseDevice), closesBefore[0] + 1);
  EXPECT_EQ(bench->CallCount(1, sim::Op::CloseDevice), closesBefore[1] + 1);

  // The operator replugs good boards and runs again.
  Use(TwoBoardBench());
  Run(Window().RunSingleTest);
  EXPECT_EQ(ResultLines().value(0), "Overall: PASS");
  EXPECT_EQ(TestLines(0).value(0), "PASS");
  EXPECT_EQ(VerdictState, BannerPass);
}

// A stalled stream port on either board of test 0 locks up the reader, on the
// reference board: the evidence cannot tell the writer's output, the cable and
// the reader's input apart, and the run's finding names all three.
TEST_F(BenchStreamTest, ALockUpIsPutOnEveryBoardItMayBe) {
  for (bool stalledReference : {false, true}) {
    SCOPED_TRACE(stalledReference ? "reference board stalled" : "board under test stalled");
    sim::BenchSpec layout = TwoBoardBench();
    Board(layout, stalledReference).faults.streamStall = true;
    auto bench = Use(layout);
    ASSERT_NO_FATAL_FAILURE(RunIntoLockUp(*bench));
    ASSERT_TRUE(ResultLines().contains("DIO read thread locked up on REFERENCE board."));
    const std::vector<diagnosis::Finding> findings =
        diagnosis::Diagnose(Window().LastRunMarks().evidence);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, diagnosis::Kind::LockUp);
    EXPECT_EQ(
        diagnosis::SideKey(findings[0].side),
        diagnosis::SideKey(diagnosis::kUutOutput | diagnosis::kCable | diagnosis::kReference));
  }
}

TEST_F(BenchStreamTest, BoardUnderTestWithMoreFifoThanItsIdPromisesIsReported) {
  sim::BenchSpec layout = TwoBoardBench(0x800F);
  Board(layout, false).fifoBytes = 131072;
  Use(layout);
  Run(Window().TestNewButton);
  const QStringList lines = ResultLines();
  EXPECT_EQ(lines.value(0), "Overall: PASS");
  EXPECT_EQ(
      lines.mid(lines.size() - 9),
      (QStringList{"", "Checking FIFO sizes...", "Warning:", "FIFO size mismatch detected!",
                   "Reference board FIFO: 8kB", "Bytes assumed held in other EP buffers: 3.5kB",
                   "Board under test FIFO: 128kB measured, expected 8kB from PID.",
                   "Board under test may need to be re-Fennicked!", ""}));
  EXPECT_EQ(VerdictState, BannerPass);
}

}  // namespace

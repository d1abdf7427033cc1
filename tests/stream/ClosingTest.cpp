// The operator closes the window at the worst moments of a run: while the
// watchdog waits on each kind of lock-up, during the FIFO check's drain, and
// right after a board went away. The run must end at once, leaving the boards
// tristated, and the window close; a guard far beyond any right outcome only
// keeps a wrong one from hanging the test.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

#include "app/MainUnit.h"
#include "app/Station.h"
#include "app/StopSignals.h"
#include "board/DeviceLibrary.h"
#include "platform/Thread.h"
#include "prodtest/StreamBuffers.h"
#include "tests/stream/StreamTestSupport.h"
#include "tests/support/StationTest.h"

namespace {

using namespace streamtest;

// After kHangGuard, runs `release` (which frees every blocked call) and notes
// that it had to: a run that honoured the close ended long before.
class HangGuard {
 public:
  explicit HangGuard(std::function<void()> release)
      : thread_([this, release = std::move(release)] {
          std::unique_lock lock(mutex_);
          if (ended_.wait_for(lock, kHangGuard, [this] { return done_; })) return;
          fired_ = true;
          lock.unlock();
          release();
        }) {}
  ~HangGuard() { Stop(); }
  // True when the guard had to step in.
  bool Stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Frames on a board block until that board's stream or slot is closed.
class StuckFrames {
 public:
  void Open(uint32_t index) {
    std::lock_guard lock(mutex_);
    released_[index] = false;
  }
  void Release(uint32_t index) {
    {
      std::lock_guard lock(mutex_);
      released_[index] = true;
    }
    changed_.notify_all();
  }
  uint32_t Block(uint32_t index, uint32_t* bytes) {
    std::unique_lock lock(mutex_);
    ++blocked_[index];
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_[index]; });
    *bytes = 0;
    return 995;
  }
  int Blocked(uint32_t index) {
    std::lock_guard lock(mutex_);
    return blocked_[index];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_[2] = {true, true};
  int blocked_[2] = {0, 0};
};

class ClosingTest : public StationTest {
 protected:
  void ShowWithTests() {
    Window().show();
    for (const char* item : {"Test 0", "Test 1", "Test 2", "Test 3"})
      Window().RunList->addItem(item);
    Detect();
  }

  // The run is over, the window is closing and nothing of the run is left.
  void ExpectClosedAfterRun(bool guardFired) {
    EXPECT_FALSE(guardFired) << "the run did not end when the window was closed";
    EXPECT_FALSE(Window().RunInProgress());
    DrainLogs();
    EXPECT_FALSE(Window().isVisible()) << "the window did not close";
    EXPECT_TRUE(WaitForLeftBehindThreads());
    EXPECT_EQ(WriteData, nullptr);
    EXPECT_EQ(ReadData, nullptr);
    EXPECT_EQ(ResultLines().value(0), "Overall: FAIL");
  }

  int RunningTests() {
    int n = 0;
    for (const QString& line : DetailLines()) n += line.startsWith("Running Test ") ? 1 : 0;
    return n;
  }
};

struct LockUp {
  const char* name;
  bool writerSticks;
  bool readerSticks;
};
using streamtest::PrintTo;

class ClosingDuringLockUp : public ClosingTest, public ::testing::WithParamInterface<LockUp> {};

// Test 0: the board under test (1) writes, the reference board (0) reads. The
// counter runs at real speed: only the close can end the wait early.
TEST_P(ClosingDuringLockUp, EndsTheRunAndClosesTheWindow) {
  const LockUp row = GetParam();
  FakeDevice& fake = UseFake();
  WireStaticPorts(fake);
  auto stuck = std::make_shared<StuckFrames>();
  fake.streamOpen = [stuck](uint32_t index, uint32_t) {
    if (index < 2) stuck->Open(index);
    return 0u;
  };
  fake.streamClose = [stuck](uint32_t index) {
    if (index < 2) stuck->Release(index);
    return 0u;
  };
  fake.closeDevice = fake.streamClose;
  std::atomic<bool> writerClosed{false}, readerEnded{false};
  fake.frame = [&, stuck](uint32_t index, uint32_t words, uint16_t*, uint32_t* bytes) {
    if (index == 1 && row.writerSticks) return stuck->Block(1, bytes);
    if (index == 0 && row.readerSticks) return stuck->Block(0, bytes);
    *bytes = index == 1 ? 2 * words : 0;
    return index == 1 ? 0u : 31u;  // a reader that is not stuck fails its frames at once
  };
  ShowWithTests();

  bool closed = false;
  UiTicker ticker([&] {
    if (closed) return;
    const bool writerStuck = !row.writerSticks || stuck->Blocked(1) > 0;
    const bool readerStuck = !row.readerSticks || stuck->Blocked(0) > 0;
    // Outcomes 1 and 2: the thread that is not stuck has made its last call.
    const bool otherDone =
        (row.writerSticks && row.readerSticks) ||
        fake.CallsStartingWith(row.writerSticks ? "DIO_StreamClose(0" : "DIO_StreamClose(1")
                .size() >= 2;
    if (!writerStuck || !readerStuck || !otherDone) return;
    closed = true;
    Window().close();
  });
  HangGuard guard([stuck] {
    stuck->Release(0);
    stuck->Release(1);
  });
  Window().TestButtonClick(Window().TestNewButton);
  ExpectClosedAfterRun(guard.Stop());
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ResultLines().contains("Run abandoned: the window was closed."));
  EXPECT_EQ(RunningTests(), 1) << "a test ran after the close";
  EXPECT_FALSE(ResultLines().contains("Checking FIFO sizes..."));
  // Both boards were tristated at the end.
  const auto configures = fake.CallsStartingWith("DIO_ConfigureEx(");
  ASSERT_GE(configures.size(), 2u);
  EXPECT_EQ(configures[configures.size() - 2], "DIO_ConfigureEx(0,8,FFFFFFFF,255)");
  EXPECT_EQ(configures.back(), "DIO_ConfigureEx(1,4,FFFFFFFF,255)");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ClosingDuringLockUp,
                         ::testing::Values(LockUp{"BothThreadsStuck", true, true},
                                           LockUp{"ReaderStuck", false, true},
                                           LockUp{"WriterStuck", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The simulated bench with a watch on its calls: `after` runs after every
// stream frame and configuration, on whichever thread made it.
DeviceLibraryApi simulator;
std::function<void(bool uiThread, bool frame)> after;
std::thread::id uiThread;

uint32_t WatchedFrame(uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytes) {
  const uint32_t status = simulator.DIO_StreamFrame(index, words, buffer, bytes);
  if (after) after(std::this_thread::get_id() == uiThread, true);
  return status;
}
// The configurations made, "slot,mask,tristate", in order.
std::mutex configuresMutex;
std::vector<std::string> configures;

uint32_t WatchedConfigure(uint32_t index, uint8_t* mask, uint32_t* data, uint8_t* tristate) {
  {
    std::lock_guard lock(configuresMutex);
    configures.push_back(std::to_string(index) + "," + std::to_string(*mask) + "," +
                         std::to_string(*tristate));
  }
  const uint32_t status = simulator.DIO_ConfigureEx(index, mask, data, tristate);
  if (after) after(std::this_thread::get_id() == uiThread, false);
  return status;
}

class ClosingOnTheBench : public ClosingTest {
 protected:
  std::shared_ptr<sim::Bench> Use(sim::BenchSpec layout) {
    auto bench = UseBench(layout);
    simulator = SimulatorApi();
    uiThread = std::this_thread::get_id();
    DeviceLibraryApi watched = simulator;
    watched.DIO_StreamFrame = WatchedFrame;
    watched.DIO_ConfigureEx = WatchedConfigure;
    BindDeviceLibrary(watched);
    ShowWithTests();
    return bench;
  }
  void TearDown() override {
    after = nullptr;
    configures.clear();
    ForgetStopSignal();
    ClosingTest::TearDown();
  }
  // A close click as the window gets it: queued, handled at the next chance.
  void QueueClose() { QMetaObject::invokeMethod(&Window(), "close", Qt::QueuedConnection); }
};

// The FIFO check handles no window messages: the close waits for the end of
// the run, and the window then closes at once.
TEST_F(ClosingOnTheBench, DuringTheFifoDrain) {
  auto bench = Use(TwoBoardBench());
  std::atomic<bool> closed{false};
  // The drain's reads are the only frames the UI thread makes.
  after = [&](bool onUi, bool frame) {
    if (onUi && frame && !closed.exchange(true)) Window().close();
  };
  HangGuard guard([bench] {
    bench->Unplug(0);
    bench->Unplug(1);
  });
  Window().TestButtonClick(Window().TestNewButton);
  EXPECT_FALSE(guard.Stop());
  EXPECT_TRUE(closed);
  EXPECT_FALSE(Window().RunInProgress());
  DrainLogs();
  EXPECT_FALSE(Window().isVisible());
  EXPECT_EQ(ResultLines().value(0), "Overall: PASS") << "a close during the check spoils nothing";
  EXPECT_TRUE(ResultLines().contains("FIFO sizes match."));
}

struct Removal {
  const char* name;
  uint32_t slot;
  uint32_t afterCalls;  // DIO calls to that board before it goes
  const char* noted;    // the line that reports it
};

class ClosingAfterRemoval : public ClosingOnTheBench,
                            public ::testing::WithParamInterface<Removal> {};

// The board goes away; the close click comes right after.
TEST_P(ClosingAfterRemoval, EndsTheRunAndClosesTheWindow) {
  const Removal row = GetParam();
  sim::BenchSpec layout = TwoBoardBench();
  for (sim::BoardSpec& board : layout.boards)
    if (board.slot == row.slot) board.faults.removeAfterDioCalls = row.afterCalls;
  auto bench = Use(layout);
  std::atomic<bool> closed{false};
  after = [&](bool, bool) {
    if (!bench->Plugged(row.slot) && !closed.exchange(true)) QueueClose();
  };
  HangGuard guard([bench] {
    bench->Unplug(0);
    bench->Unplug(1);
  });
  Window().TestButtonClick(Window().TestNewButton);
  ExpectClosedAfterRun(guard.Stop());
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ResultLines().contains(row.noted)) << "the removal went unnoticed";
}

// A healthy listed run of tests 0 to 3 makes 1365 DIO calls on the reference
// board and 1363 on the board under test. Slow DIO ends after call 1287 of
// each; in test 0 the board under test writes its block in call 1291 and the
// reference board reads from call 1291 on; the FIFO check begins after calls
// 1322 and 1321, the board under test writing, the reference board draining.
INSTANTIATE_TEST_SUITE_P(
    Moments, ClosingAfterRemoval,
    ::testing::Values(Removal{"ReferenceInSlowDio", 0, 300, "Reference board disconnected."},
                      Removal{"WriterOfTestZeroAfterItsBlock", 1, 1291,
                              "Error 1617 tristating board under test."},
                      Removal{"ReaderOfTestZeroMidStream", 0, 1292,
                              "  Error 1617 reading frame from REFERENCE board."},
                      Removal{"FifoWriterDuringTheCheck", 1, 1330,
                              "Error 1617 writing frame to board under test."},
                      Removal{"FifoReaderDuringTheDrain", 0, 1340,
                              "Error 1617 tristating REFERENCE board."}),
    [](const auto& info) { return std::string(info.param.name); });

// SIGTERM, SIGINT and SIGHUP end a run as closing the window does, whichever
// thread the signal interrupts: no further test, the threads stopped, the
// boards tristated, and a run whose tests did not all run is no PASS.
struct Stop {
  const char* name;
  int signal;
  bool onUi;   // raised on the UI thread, else on a streaming thread
  bool frame;  // raised after a stream frame, else after a configuration
  bool passes;
  const char* noted;  // a result-log line that must be there
};

class StoppedBySignal : public ClosingOnTheBench, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedBySignal, EndsTheRunAndTristatesTheBoards) {
  const Stop row = GetParam();
  InstallStopSignals();
  auto bench = Use(TwoBoardBench());
  std::atomic<bool> raised{false};
  after = [&](bool onUi, bool frame) {
    if (onUi == row.onUi && frame == row.frame && !raised.exchange(true)) std::raise(row.signal);
  };
  HangGuard guard([bench] {
    bench->Unplug(0);
    bench->Unplug(1);
  });
  Window().TestButtonClick(Window().TestNewButton);
  EXPECT_FALSE(guard.Stop()) << "the run did not end at the signal";
  EXPECT_EQ(StopSignal(), row.signal);
  EXPECT_FALSE(Window().RunInProgress());
  EXPECT_TRUE(WaitForLeftBehindThreads());
  DrainLogs();
  EXPECT_EQ(ResultLines().value(0), row.passes ? "Overall: PASS" : "Overall: FAIL");
  EXPECT_TRUE(ResultLines().contains(QString::fromUtf8(row.noted)));
  EXPECT_EQ(ResultLines().contains("Checking FIFO sizes..."), row.passes);
  std::lock_guard lock(configuresMutex);
  ASSERT_GE(configures.size(), 2u);
  EXPECT_EQ(configures[configures.size() - 2], "0,8,255");
  EXPECT_EQ(configures.back(), "1,4,255");
}

// A listed run's UI thread makes configurations from Basic Config on, its
// streaming threads frames in every test, and the UI thread frames only in the
// FIFO check's drain, after the verdict is made.
INSTANTIATE_TEST_SUITE_P(
    Phases, StoppedBySignal,
    ::testing::Values(Stop{"HangupBeforeTheStreamingTests", SIGHUP, true, false, false,
                           "Run abandoned: the station was stopped by SIGHUP."},
                      Stop{"TermWhileTheThreadsStream", SIGTERM, false, true, false,
                           "Run abandoned: the station was stopped by SIGTERM."},
                      Stop{"InterruptDuringTheFifoCheck", SIGINT, true, true, true,
                           "FIFO sizes match."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

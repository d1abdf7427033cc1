// A board pulled out at every moment of a full listed run: for each board and
// each device call N that the board takes in a run of tests 0, 1, 2, 3 and the
// FIFO check, the same run with that board gone right after its call N. Every
// run must end, fail (pass only when N is past the board's last call), show the
// banner's mark on its first line, leave both boards tristated or their removal
// noted, restart detection and let go of its stream buffers. The pair is
// healthy, so the run's diagnosis may name the removal and nothing else: what
// the boards saw as one went is no evidence about a line or a stream.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <thread>
#include <vector>

#include "app/MainUnit.h"
#include "app/Station.h"
#include "board/DeviceLibrary.h"
#include "board/Plinto.h"
#include "diagnosis/Diagnosis.h"
#include "platform/Thread.h"
#include "platform/Timing.h"
#include "prodtest/RunState.h"
#include "prodtest/StreamBuffers.h"
#include "tests/stream/StreamTestSupport.h"
#include "tests/support/StationTest.h"

#ifndef TARVEL_SWEEP_STRIDE
#define TARVEL_SWEEP_STRIDE 1
#endif

namespace {

using namespace streamtest;

constexpr uint32_t kRefSlot = 0;
constexpr uint32_t kUutSlot = 1;

// What the wrapped library saw of one run. Written on the UI thread only
// (configure calls) or under the bench's own rules (the removal check).
struct Watch {
  std::shared_ptr<sim::Bench> bench;
  uint32_t removed = NoDevice;  // the slot that goes away in this case
  std::thread::id uiThread;
  struct LastConfigure {
    bool seen = false;
    uint8_t tristate = 0;
    uint32_t status = 0;
  } last[2];
  std::vector<std::weak_ptr<std::vector<uint16_t>>> buffers;
};
Watch watch;
DeviceLibraryApi simulator;

// Once the board has gone, every wait of the run may as well be over: the
// counter runs a thousand times as fast, so that a lock-up's 32 s pass in 32 ms.
void SpeedUpOnceRemoved() {
  if (watch.removed != NoDevice && !watch.bench->Plugged(watch.removed))
    platform::SetCounterSpeed(1000.0);
}

uint32_t WatchedConfigure(uint32_t index, uint8_t* mask, uint32_t* data, uint8_t* tristate) {
  const uint8_t asked = *tristate;
  const uint32_t status = simulator.DIO_ConfigureEx(index, mask, data, tristate);
  if (std::this_thread::get_id() == watch.uiThread && index < 2) {
    watch.last[index] = {true, asked, status};
    if (WriteData) watch.buffers.push_back(WriteData);
    if (ReadData) watch.buffers.push_back(ReadData);
  }
  SpeedUpOnceRemoved();
  return status;
}

uint32_t WatchedWriteAll(uint32_t index, uint32_t* value) {
  const uint32_t status = simulator.DIO_WriteAll(index, value);
  SpeedUpOnceRemoved();
  return status;
}

uint32_t WatchedReadAll(uint32_t index, uint32_t* value) {
  const uint32_t status = simulator.DIO_ReadAll(index, value);
  SpeedUpOnceRemoved();
  return status;
}

uint32_t WatchedFrame(uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytes) {
  const uint32_t status = simulator.DIO_StreamFrame(index, words, buffer, bytes);
  SpeedUpOnceRemoved();
  return status;
}

uint64_t DioCalls(const sim::Bench& bench, uint32_t slot) {
  uint64_t calls = 0;
  for (sim::Op op : {sim::Op::ConfigureEx, sim::Op::WriteAll, sim::Op::ReadAll, sim::Op::StreamOpen,
                     sim::Op::StreamSetClocks, sim::Op::StreamFrame, sim::Op::StreamClose})
    calls += bench.CallCount(slot, op);
  return calls;
}

struct Outcome {
  uint8_t verdict = 0;
  QStringList lines;
  bool timerRunning = false;
  bool runEnded = false;
  uint64_t calls[2] = {0, 0};
  std::vector<diagnosis::Finding> findings;
};

class RemovalSweep : public StationTest {
 protected:
  uint64_t pastLastCall_ = 0;  // the first N past a board's last call (the one being swept)

  // One listed run of tests 0, 1, 2, 3 on a fresh window, with the board in
  // `removed` (NoDevice: none) gone right after its call `n`.
  Outcome Run(uint32_t removed, uint32_t n) {
    sim::BenchSpec layout = TwoBoardBench();
    if (removed != NoDevice)
      for (sim::BoardSpec& board : layout.boards)
        if (board.slot == removed) board.faults.removeAfterDioCalls = n;
    window_.reset();
    ResetStationState();
    watch = Watch{};
    watch.bench = UseBench(layout);
    watch.removed = removed;
    watch.uiThread = std::this_thread::get_id();
    simulator = SimulatorApi();
    DeviceLibraryApi watched = simulator;
    watched.DIO_ConfigureEx = WatchedConfigure;
    watched.DIO_WriteAll = WatchedWriteAll;
    watched.DIO_ReadAll = WatchedReadAll;
    watched.DIO_StreamFrame = WatchedFrame;
    BindDeviceLibrary(watched);
    // Before the removal the counter runs twenty times as fast, so that the FIFO
    // check's stall judgement takes milliseconds; a run that must pass keeps
    // real time, so that no streaming test of it can look locked up.
    platform::SetCounterSpeed(removed != NoDevice && n < pastLastCall_ ? 20.0 : 1.0);

    for (const char* item : {"Test 0", "Test 1", "Test 2", "Test 3"})
      Window().RunList->addItem(item);
    Detect();
    Window().TestButtonClick(Window().TestNewButton);

    Outcome out;
    out.runEnded = !Window().RunInProgress();
    out.timerRunning = Window().CheckTime->isActive();
    out.verdict = Window().RunVerdict();
    // Threads left behind end once their calls are released; then their lines.
    EXPECT_TRUE(WaitForLeftBehindThreads());
    DrainLogs();
    out.lines = ResultLines();
    out.calls[0] = DioCalls(*watch.bench, kRefSlot);
    out.calls[1] = DioCalls(*watch.bench, kUutSlot);
    out.findings = diagnosis::Diagnose(Window().LastRunMarks().evidence);
    platform::SetCounterSpeed(1.0);
    return out;
  }
};

QString Name(uint32_t slot) {
  return slot == kRefSlot ? QStringLiteral("reference board") : QStringLiteral("board under test");
}

// A line that says the board went away: a call that answered 1617, or the
// Slow DIO disconnection block.
bool RemovalNoted(const QStringList& lines, uint32_t slot) {
  for (const QString& line : lines)
    if (line.contains(Name(slot), Qt::CaseInsensitive) &&
        (line.contains(QLatin1String("1617")) || line.contains(QLatin1String("disconnected"))))
      return true;
  return false;
}

// The cases a build runs: every call, or (a sanitizer build) every stride-th
// call and the first and last few.
std::vector<uint32_t> Cases(uint64_t total) {
  std::vector<uint32_t> n;
  for (uint64_t i = 1; i <= total + 1; ++i)
    if (TARVEL_SWEEP_STRIDE == 1 || i <= 3 || i + 3 > total || i % TARVEL_SWEEP_STRIDE == 0)
      n.push_back(static_cast<uint32_t>(i));
  return n;
}

TEST_F(RemovalSweep, EveryRunEndsCleanlyWhereverABoardIsPulled) {
  // The calls each board takes in a whole healthy run, the same every time.
  const Outcome healthy = Run(NoDevice, 0);
  ASSERT_EQ(healthy.lines.value(0), "Overall: PASS");
  ASSERT_TRUE(healthy.lines.contains("FIFO sizes match."));
  ASSERT_EQ(Run(NoDevice, 0).calls[0], healthy.calls[0]);
  int cases = 0;
  for (uint32_t slot : {kRefSlot, kUutSlot}) {
    const uint64_t total = healthy.calls[slot];
    pastLastCall_ = total;
    for (uint32_t n : Cases(total)) {
      SCOPED_TRACE(Name(slot).toStdString() + " gone after call " + std::to_string(n) + " of " +
                   std::to_string(total));
      const Outcome out = Run(slot, n);
      ++cases;
      EXPECT_TRUE(out.runEnded);
      EXPECT_EQ(out.verdict, n < total ? VerdictFail : VerdictPass);
      ASSERT_FALSE(out.lines.isEmpty());
      EXPECT_EQ(out.lines[0], out.verdict == VerdictPass ? "Overall: PASS" : "Overall: FAIL");
      for (uint32_t board : {kRefSlot, kUutSlot}) {
        const auto& last = watch.last[board];
        const bool tristated = last.seen && last.tristate == 255 && last.status == 0;
        EXPECT_TRUE(tristated || RemovalNoted(out.lines, board))
            << Name(board).toStdString() << " neither tristated nor noted as removed";
      }
      EXPECT_TRUE(out.timerRunning);
      EXPECT_EQ(WriteData, nullptr);
      EXPECT_EQ(ReadData, nullptr);
      for (const auto& buffer : watch.buffers) EXPECT_TRUE(buffer.expired()) << "a buffer is held";
      for (const diagnosis::Finding& f : out.findings)
        EXPECT_EQ(f.kind, diagnosis::Kind::Removed) << f.sentence.toStdString();
      if (HasFailure()) return;  // one case's story is enough to read
    }
  }
  RecordProperty("cases", cases);
  std::printf("removal sweep: %d runs, %llu + %llu device calls in a healthy run\n", cases,
              static_cast<unsigned long long>(healthy.calls[0]),
              static_cast<unsigned long long>(healthy.calls[1]));
}

}  // namespace

#include "prodtest/FifoCheck.h"

#include <QLocale>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "board/BoardOps.h"
#include "board/Detection.h"
#include "board/Plinto.h"
#include "log/Logs.h"
#include "platform/Timing.h"

TCheckFIFOWriteThread::~TCheckFIFOWriteThread() { StopAndWait(); }

void TCheckFIFOWriteThread::Execute() {
  ThreadId.store(platform::CurrentThreadId());
  FramesWritten.store(0);
  std::vector<uint16_t> frame(FifoFrameBytes / 2, 0);
  for (;;) {
    uint32_t moved = 0;
    const int64_t began = platform::QueryPerformanceCounter();
    InFrameSince.store(began);
    const uint32_t status =
        DIO_StreamFrame(DeviceIndex, static_cast<uint32_t>(frame.size()), frame.data(), &moved);
    const int64_t took = platform::QueryPerformanceCounter() - began;
    InFrameSince.store(NotInFrame);
    if (status != 0) {
      QueueLogLine("Error " + QString::number(status) + " writing frame to " +
                   BoardName(DeviceIndex) + ".");
      Failed.store(true);
      return;
    }
    // Before the count: a judge that sees the new count sees this frame's time.
    if (took > LongestFrame.load()) LongestFrame.store(took);
    FramesWritten.fetch_add(1);
    if (Terminated()) return;
  }
}

uint32_t ExpectedFIFOBytes(uint32_t index) {
  uint32_t pid = 0;
  QueryDeviceInfo(index, &pid, nullptr, nullptr, nullptr, nullptr);
  return pid == 0x800C ? 131072 : 8192;
}

namespace {
// Digits and sign stay ASCII whatever the locale; only the decimal separator follows it.
QString Decimal(double value) {
  QString text = QLocale::c().toString(value, 'g', 15);
  text.replace(QLatin1Char('.'), QLocale().decimalPoint());
  return text;
}

// Waits until the writer is stalled on a full chain (the rule at StallFactor),
// has ended, or has gone on past any real chain. Each pass is one 1 ms sleep,
// so a fast writer is let go at the first sleeps in which its count stands still.
void WaitForStall(const TCheckFIFOWriteThread& thread) {
  const int64_t perMs = platform::QueryPerformanceFrequency() / 1000;
  for (;;) {
    platform::Sleep(1);
    const uint32_t count = thread.FramesWritten.load();
    if (thread.Finished() || count >= MaxFifoFrames) return;
    // Read after the count: a frame begun since is judged on its own time.
    const int64_t since = thread.InFrameSince.load();
    if (since == TCheckFIFOWriteThread::NotInFrame) continue;  // between frames, or not begun
    const int64_t limit =
        count == 0 ? FirstFrameMs * perMs
                   : std::max(StallFloorMs * perMs, StallFactor * thread.LongestFrame.load());
    const int64_t inFrame = platform::QueryPerformanceCounter() - since;
    // A writer that waits only for a processor is not held up by the chain;
    // one that keeps a processor for FirstFrameMs in one call is taken as stalled.
    if (inFrame > limit &&
        (!platform::ThreadIsRunnable(thread.ThreadId.load()) || inFrame > FirstFrameMs * perMs))
      return;
  }
}
// Closes the reader's stream when the drain has stopped moving: a writing board
// that vanished during the check leaves nothing to read, and a frame read would
// otherwise block the window for ever. The reads after it return at once. The
// bound runs from the last read that moved bytes, not from the drain's start:
// a slow reading board (hundreds of milliseconds a frame) drains the whole
// chain, however long that takes, and leaves nothing for the next run.
class DrainGuard {
 public:
  DrainGuard(uint32_t reader, const TCheckFIFOWriteThread& writer, std::chrono::milliseconds limit)
      : thread_([this, reader, &writer, limit] {
          auto deadline = std::chrono::steady_clock::now() + limit;
          uint64_t seen = 0;
          std::unique_lock lock(mutex_);
          // The writer's failure has no signal of its own: looked at every millisecond.
          while (!writer.Failed.load()) {
            if (ended_.wait_for(lock, std::chrono::milliseconds(1), [this] { return done_; }))
              return;
            const auto now = std::chrono::steady_clock::now();
            if (moved_ != seen) {
              seen = moved_;
              deadline = now + limit;
            } else if (now >= deadline) {
              break;
            }
          }
          lock.unlock();
          DIO_StreamClose(reader);
        }) {}
  ~DrainGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }

  // A read moved bytes: the board is there.
  void Moved() {
    std::lock_guard lock(mutex_);
    ++moved_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  uint64_t moved_ = 0;
  std::thread thread_;  // last: starts once the members above exist
};

// Takes at least two frames' worth of bytes from the reader, and otherwise as
// many as the writer completed, however the reads split them: a byte left in
// the chain would reach the next run's first streaming test.
void Drain(uint32_t reader, TCheckFIFOWriteThread& writer) {
  DrainGuard guard(reader, writer, std::chrono::milliseconds(DrainLimitMs));
  std::vector<uint16_t> buffer(FifoFrameBytes / 2);
  uint64_t taken = 0;
  bool readable = true;
  auto takeFrames = [&](uint64_t frames) {
    const uint64_t target = frames * FifoFrameBytes;
    while (readable && taken < target) {
      const auto words =
          static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), (target - taken) / 2));
      uint32_t moved = 0;
      // A failing read means the stream was closed (by the guard) or the board went.
      if (DIO_StreamFrame(reader, words, buffer.data(), &moved) != 0) readable = false;
      taken += std::min(moved, 2 * words);
      if (moved > 0) guard.Moved();
      if (readable && moved == 0) platform::Sleep(1);
    }
  };
  takeFrames(1);
  platform::Sleep(1);
  takeFrames(2);
  // The writer finishes the frame it stalled in once there is room, and then
  // stops. Its final count tells how much to drain.
  writer.WaitFor(1000);
  takeFrames(std::max<uint64_t>(2, writer.FramesWritten.load()));
}

}  // namespace

FifoCheckOutcome JudgeFifoSizes(uint32_t count, uint32_t refFifo, uint32_t uutFifo) {
  FifoCheckOutcome judged;
  judged.ran = true;
  judged.frames = count;
  const int32_t measured = static_cast<int32_t>(count * FifoFrameBytes);
  judged.uutMeasuredBytes = measured - static_cast<int32_t>(refFifo) - EndpointBufferBytes;
  judged.warned = static_cast<int32_t>(uutFifo) != judged.uutMeasuredBytes;
  return judged;
}

QStringList FifoVerdictLines(const FifoCheckOutcome& judged, uint32_t refFifo, uint32_t uutFifo) {
  if (!judged.warned) return {QStringLiteral("FIFO sizes match.")};
  return {
      QStringLiteral("Warning:"),
      QStringLiteral("FIFO size mismatch detected!"),
      "Reference board FIFO: " + QString::number(refFifo / 1024) + "kB",
      "Bytes assumed held in other EP buffers: " + Decimal(EndpointBufferBytes / 1024.0) + "kB",
      "Board under test FIFO: " + Decimal(judged.uutMeasuredBytes / 1024.0) +
          "kB measured, expected " + QString::number(uutFifo / 1024) + "kB from PID.",
      QStringLiteral("Board under test may need to be re-Fennicked!"),
  };
}

FifoCheckOutcome CheckFIFOSizes(uint32_t reader, uint32_t writer) {
  double clock = 2000000.0;
  DIO_StreamSetClocks(writer, &clock, &clock);
  double zero = 0.0;
  DIO_StreamSetClocks(reader, &zero, &zero);
  LogLine(QStringLiteral("Checking FIFO sizes..."));
  ConfigureBoard(RefIndex, OutputPortD, InitialOutputData, Tristated);
  ConfigureBoard(UutIndex, OutputPortC, InitialOutputData, Tristated);
  DIO_StreamOpen(reader, NoDevice);
  DIO_StreamClose(reader);
  DIO_StreamOpen(writer, 0);
  ConfigureBoard(RefIndex, OutputPortD, InitialOutputData, Driving);
  ConfigureBoard(UutIndex, OutputPortC, InitialOutputData, Driving);

  auto thread = std::make_unique<TCheckFIFOWriteThread>();
  thread->DeviceIndex = writer;
  thread->Resume();
  WaitForStall(*thread);
  // A writer that never stalled is reported at the bound, the same every run.
  const uint32_t count = std::min(thread->FramesWritten.load(), MaxFifoFrames);
  thread->Terminate();

  DIO_StreamOpen(reader, NoDevice);
  Drain(reader, *thread);
  DIO_StreamClose(reader);
  DIO_StreamClose(writer);
  thread.reset();

  // The reference board is asked first; argument order would leave it to the compiler.
  const uint32_t refFifo = ExpectedFIFOBytes(RefIndex);
  const uint32_t uutFifo = ExpectedFIFOBytes(UutIndex);
  const FifoCheckOutcome judged = JudgeFifoSizes(count, refFifo, uutFifo);
  for (const QString& line : FifoVerdictLines(judged, refFifo, uutFifo)) LogLine(line);
  return judged;
}

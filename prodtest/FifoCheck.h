#pragma once
// After a passing listed run: how many bytes the chain of FIFOs between the
// boards holds before the writer stalls, against what the product IDs promise.
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

#include "platform/Thread.h"
#include "prodtest/RunMarks.h"

constexpr uint32_t FifoFrameBytes = 512;
constexpr int32_t EndpointBufferBytes = 3584;
// The largest chain holds 519 frames; a writer that goes on far past that
// never stalls, and the check reports what it counted by then.
constexpr uint32_t MaxFifoFrames = 2 * 519;
// A writer is stalled on a full chain when it has been inside one frame call
// for longer than StallFactor times the longest frame it has finished so far,
// and never less than StallFloorMs. The rule is judged against the writer's
// own pace, so it costs a healthy board next to nothing: a fast writer's frames
// take microseconds and it is judged stalled a few milliseconds into the frame
// that the full chain holds up, where a fixed window would wait out its whole
// length on every run. A good but slow writer (25 ms or 300 ms a frame) is
// followed at its own pace; its frames vary by far less than eight times
// between one and the next (the FIFO filling, the bus's scheduling), so only a
// frame that does not come back counts as a stall. The floor covers a writer
// thread that the machine's scheduler keeps off a core for a moment, and a
// writer that is over its time but runnable, not blocked, is only waiting for
// a processor on a loaded machine: it is not stalled either. Before
// its first frame has finished the writer's pace is unknown: a good board
// finishes it well within FirstFrameMs, and a chain that holds nothing at all
// is a broken one, so only a broken board waits that long.
// Measured on the high-resolution counter.
constexpr int64_t StallFloorMs = 3;
constexpr int64_t StallFactor = 8;
constexpr int64_t FirstFrameMs = 2000;
// A drain whose reads have moved nothing for this long is released, so that a
// board lost during the check cannot hang the window; a board that is merely
// slow moves a frame every few hundred milliseconds and is drained to the end.
// A writer that failed (its board lost) releases the reads at once: nothing
// more will come from that board.
constexpr int DrainLimitMs = 5000;

class TCheckFIFOWriteThread final : public platform::TThread {
 public:
  TCheckFIFOWriteThread() = default;
  ~TCheckFIFOWriteThread() override;

  uint32_t DeviceIndex = 0;                // the writing board, set before the start
  std::atomic<uint32_t> FramesWritten{0};  // frames written without error so far
  // Counter reading at which the current frame call began; NotInFrame between calls.
  static constexpr int64_t NotInFrame = INT64_MIN;
  std::atomic<int64_t> InFrameSince{NotInFrame};
  std::atomic<int64_t> LongestFrame{0};  // the longest finished frame call, in counts
  std::atomic<int> ThreadId{0};          // the kernel's id of the thread, once it runs
  std::atomic<bool> Failed{false};       // a frame call failed; the thread has ended or is ending

 protected:
  void Execute() override;
};

// 131072 bytes for product ID 0x800C, 8192 for any other (also when the query fails).
uint32_t ExpectedFIFOBytes(uint32_t index);

// The verdict for a writer that completed `count` frames before it stalled:
// the board under test's FIFO as measured, and whether it differs from `uutFifo`.
FifoCheckOutcome JudgeFifoSizes(uint32_t count, uint32_t refFifo, uint32_t uutFifo);
// The result lines of that verdict.
QStringList FifoVerdictLines(const FifoCheckOutcome& judged, uint32_t refFifo, uint32_t uutFifo);

// Writes its lines to the result log and returns what it found.
FifoCheckOutcome CheckFIFOSizes(uint32_t reader, uint32_t writer);

#pragma once
// After a passing listed run: how many bytes the chain of FIFOs between the
// boards holds before the writer stalls, against what the product IDs promise.
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

#include "platform/Thread.h"

constexpr uint32_t FifoFrameBytes = 512;
constexpr int32_t EndpointBufferBytes = 3584;
// The largest chain holds 519 frames; a writer that goes on far past that
// never stalls, and the check reports what it counted by then.
constexpr uint32_t MaxFifoFrames = 2 * 519;
// A writer inside one frame call with no frame done for longer than this is
// stalled on a full chain. A good but slow board takes up to 300 ms a frame;
// the longest frame at the slowest clock is a fraction of a millisecond.
// Measured on the high-resolution counter.
constexpr int64_t StallMs = 500;
// The drain of the largest chain takes a fraction of a second; past this its
// reads are released, so that a board lost during the check cannot hang the window.
// A writer that failed (its board lost) releases them at once: nothing more
// will come from that board.
constexpr int DrainLimitMs = 5000;

class TCheckFIFOWriteThread final : public platform::TThread {
 public:
  TCheckFIFOWriteThread() = default;
  ~TCheckFIFOWriteThread() override;

  uint32_t DeviceIndex = 0;                // the writing board, set before the start
  std::atomic<uint32_t> FramesWritten{0};  // frames written without error so far
  std::atomic<bool> InFrame{false};        // inside a frame call now
  std::atomic<bool> Failed{false};         // a frame call failed; the thread has ended or is ending

 protected:
  void Execute() override;
};

// 131072 bytes for product ID 0x800C, 8192 for any other (also when the query fails).
uint32_t ExpectedFIFOBytes(uint32_t index);

// The result lines for a writer that completed `count` frames before it stalled.
QStringList FifoVerdictLines(uint32_t count, uint32_t refFifo, uint32_t uutFifo);

void CheckFIFOSizes(uint32_t reader, uint32_t writer);

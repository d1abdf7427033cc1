#pragma once
// The two threads of a streaming test: the writer pushes the 1024-word block
// into the writing board in one frame; the reader pulls it from the reading
// board in four frames of 256 words and compares every word. They report only
// through the log queues.
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Thread.h"
#include "prodtest/StreamBuffers.h"

// Every board call of a streaming thread passes through its gate. Once the
// test has given up on the thread (a lock-up), the gate is shut and no further
// call of the thread reaches a board: the slots may already belong to the
// next test by the time the thread's stuck call returns.
class BoardGate {
 public:
  // Makes the call unless the gate is shut; false when it was not made.
  bool Pass(const std::function<void()>& call);
  // No call starts after this returns.
  void Shut();
  // Waits until the calls that started before Shut have returned, or the
  // deadline has passed; true when none is left.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool shut_ = false;
  int inCall_ = 0;
};

class TIOThread : public platform::TThread {
 public:
  // Created suspended; Resume starts it.
  TIOThread();
  ~TIOThread() override;

  int32_t DeviceIndex = 0;          // set before the start
  std::atomic<bool> Failed{false};  // read only after Done was seen
  std::atomic<bool> Done{false};    // the last write of the body; publishes everything before it
  // Held also by the test that started the thread, which shuts it on a lock-up.
  const std::shared_ptr<BoardGate> Gate = std::make_shared<BoardGate>();

 protected:
  // Marks the body's end on every path.
  void Finish() { Done.store(true, std::memory_order_release); }
};

class TWriteThread final : public TIOThread {
 public:
  explicit TWriteThread(StreamBuffer written);
  ~TWriteThread() override;

 protected:
  void Execute() override;

 private:
  StreamBuffer written_;
};

class TReadThread final : public TIOThread {
 public:
  TReadThread(StreamBuffer written, StreamBuffer received);
  ~TReadThread() override;

  uint8_t WordOffset = 0;  // received word k is compared with written word k - WordOffset

  // What the comparison found, for the run's diagnosis; read only after Done was seen.
  uint32_t WordsCompared = 0;
  uint32_t Mismatches = 0;
  uint16_t BitsHigh = 0;  // seen 1 where 0 was written, in any word
  uint16_t BitsLow = 0;   // seen 0 where 1 was written, in any word

  // Empty reads in a row after which the reader stops logging them and backs
  // off, so that a stream that never delivers costs neither a core nor an
  // endless log.
  static constexpr int QuietAfterEmptyReads = 16;

 protected:
  void Execute() override;

 private:
  StreamBuffer written_;
  StreamBuffer received_;
};

// True when the thread has finished; waits up to 1 ms for it first.
bool ThreadDone(TIOThread& thread);

#pragma once
// One streaming test: the writing board sends the 1024-word pattern to the
// reading board through their clocked FIFOs while the UI thread watches both
// threads for up to 32 seconds.
#include <chrono>
#include <cstdint>

#include "diagnosis/Evidence.h"
#include "prodtest/RunState.h"

class RunHost;

constexpr double ClockScale = 1048576.0;  // Hz per unit of a clock field
constexpr int64_t WarningSeconds = 4;
constexpr int64_t LockUpSeconds = 32;
// After a lock-up has closed every slot, how long the calls of the threads
// left behind may take to return before the next test goes on regardless.
constexpr std::chrono::milliseconds LeftBehindCallWait{1000};

// Which of a test's two threads had finished when the watchdog let go: the
// writer counts 1 and the reader 2, added. Anything short of Both is a lock-up.
enum class ThreadsDone : int { Neither = 0, Writer = 1, Reader = 2, Both = 3 };
constexpr ThreadsDone Outcome(bool writerDone, bool readerDone) {
  return static_cast<ThreadsDone>((writerDone ? 1 : 0) + (readerDone ? 2 : 0));
}
// The lock-up an outcome short of Both is: the thread that did not finish, or
// both. The run's evidence and its record (LockUpName) take it from here.
constexpr diagnosis::LockUp LockUpOf(ThreadsDone outcome) {
  switch (outcome) {
    case ThreadsDone::Neither:
      return diagnosis::LockUp::Both;
    case ThreadsDone::Writer:
      return diagnosis::LockUp::Read;
    case ThreadsDone::Reader:
      return diagnosis::LockUp::Write;
    case ThreadsDone::Both:
      break;
  }
  return diagnosis::LockUp::None;
}

// Fills WriteData with the pattern that names the two boards.
void FillTestPattern(uint32_t writer, uint32_t reader);

void RunFastTest(int number, TRunState& run, RunHost& host);

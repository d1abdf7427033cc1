/*
 * Streams a block of words out through one board and in through another on two threads, checks
 * what arrived, and queues the outcome for the log. Both threads make their stream calls through a
 * BoardGate, which a test can shut and then wait on when a call hangs. DeviceIndex, and the
 * reader's WordOffset, must be set before a thread starts. Results are plain fields published by
 * Finish, so ThreadDone must return true before they are read.
 */
#include "prodtest/StreamThreads.h"

#include <algorithm>

#include "board/BoardOps.h"
#include "board/Plinto.h"
#include "log/Logs.h"
#include "log/Text.h"
#include "platform/Timing.h"
#include "prodtest/StuckBits.h"

namespace {
constexpr uint32_t kFrameWords = 256;
constexpr int kFrames = 4;

QString Number(uint32_t value) { return QString::number(value); }
}  // namespace

// The mutex guards only the flag and the count, never the call itself; holding it across a hung
// board call would make Shut hang too.
bool BoardGate::Pass(const std::function<void()>& call) {
  {
    std::lock_guard lock(mutex_);
    if (shut_) return false;
    ++inCall_;
  }
  call();
  {
    std::lock_guard lock(mutex_);
    --inCall_;
  }
  idle_.notify_all();
  return true;
}

void BoardGate::Shut() {
  std::lock_guard lock(mutex_);
  shut_ = true;
}

bool BoardGate::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return inCall_ == 0; });
}

TIOThread::TIOThread() = default;
TIOThread::~TIOThread() = default;

TWriteThread::TWriteThread(StreamBuffer written) : written_(std::move(written)) {}
// Waits here rather than in the base destructor, because Execute uses written_, which is destroyed
// as soon as this body ends.
TWriteThread::~TWriteThread() { StopAndWait(); }

void TWriteThread::Execute() {
  // The board names are fixed while the run lasts; a thread left behind keeps
  // the name it started with.
  const QString board = BoardName(static_cast<uint32_t>(DeviceIndex));
  uint32_t bytes = 0;
  uint32_t status = 0;
  const bool called = Gate->Pass([&] {
    status = DIO_StreamFrame(static_cast<uint32_t>(DeviceIndex),
                             static_cast<uint32_t>(written_->size()), written_->data(), &bytes);
  });
  if (!called) {
    // Given up on before it began: nothing of this test is left to report.
  } else if (status != 0) {
    QueueLogLine("  Error " + Number(status) + " writing frame to " + board + ".");
    Failed.store(true, std::memory_order_relaxed);
  } else {
    QueueLogLine("    Successfully wrote " + Number(bytes) + " to " + board + ".");
  }
  Gate->Pass([this] { DIO_StreamClose(static_cast<uint32_t>(DeviceIndex)); });
  Finish();
}

TReadThread::TReadThread(StreamBuffer written, StreamBuffer received)
    : written_(std::move(written)), received_(std::move(received)) {}
TReadThread::~TReadThread() { StopAndWait(); }

void TReadThread::Execute() {
  const uint32_t index = static_cast<uint32_t>(DeviceIndex);
  const QString board = BoardName(index);
  const std::vector<uint16_t>& written = *written_;
  std::vector<uint16_t>& received = *received_;
  int mismatches = 0;
  uint32_t stuckHigh = 0;
  uint32_t stuckLow = 0;
  QString dump;
  uint32_t bytes = 0;
  int emptyReads = 0;

  for (int n = 0; n < kFrames; ++n) {
    QueueLogLine("  for iReadFrame := 0 to 3 do begin: loop= " + QString::number(n));
    if (Terminated()) break;
    uint32_t remaining = kFrameWords;
    bool frameRead = false;
    bool stopped = false;
    for (;;) {
      uint32_t status = 0;
      const bool called = Gate->Pass([&] {
        // remaining counts words, bytes counts bytes. The target address is the frame's start plus
        // the words already received: in frame 1 with 156 words left, 256 + 256 - 156 = 356, which
        // is 100 words into the frame.
        status = DIO_StreamFrame(index, remaining,
                                 &received[n * kFrameWords + kFrameWords - remaining], &bytes);
      });
      if (!called || Terminated()) {
        stopped = true;
        break;
      }
      if (status != 0) {
        Failed.store(true, std::memory_order_relaxed);
        QueueLogLine("  Error " + Number(status) + " reading frame from " + board + ".");
        // frameRead stays false, so this frame goes uncompared and the loop tries the next one.
        break;
      }
      emptyReads = bytes == 0 ? emptyReads + 1 : 0;
      const bool logged = emptyReads <= QuietAfterEmptyReads;
      const QString readLine = "    StreamFrame read " + Number(bytes) + " from " + board;
      if (logged) QueueLogLine(readLine);
      dump = readLine + "\r\n";
      // A count above the request is taken as the whole request: the reader
      // never asks for fewer than zero words nor reads outside its frame.
      if (bytes >= 2 * remaining) {
        QueueLogLine(QStringLiteral("    All expected data read, breaking out of repeat."));
        frameRead = true;
        break;
      }
      remaining -= bytes / 2;
      if (logged) QueueLogLine("    Bytes Remaining to transfer: " + Number(remaining));
      if (emptyReads == QuietAfterEmptyReads)
        QueueLogLine(QStringLiteral("    No data arriving; further empty reads are not logged."));
      // Backs off from the third empty read in a row: Sleep gets 2, then 4, up to 64 at the eighth
      // and 100 from the ninth on. Capping the shift at 7 keeps it valid however long no data
      // comes.
      if (emptyReads > 2) platform::Sleep(std::min(1u << std::min(emptyReads - 2, 7), 100u));
    }
    if (stopped) break;
    if (!frameRead) continue;

    QueueLogLine(QStringLiteral("    Logging received packet data while"));
    QueueLogLine(QStringLiteral("    Beginning check for mismatch/stuck bits"));
    for (int k = n * static_cast<int>(kFrameWords); k < (n + 1) * static_cast<int>(kFrameWords);
         ++k) {
      // With WordOffset 2, received words 0 and 1 have no counterpart and are skipped, word 2 is
      // checked against written word 0, and word 1023 against 1021.
      const int e = k - WordOffset;
      if (e < 0) continue;
      const uint16_t r = received[k];
      const uint16_t s = written[e];
      ++WordsCompared;
      if (r != s) {
        dump += "got " + HexText(r, 4) + " expected " + HexText(s, 4) + "," + " --- fail";
        Failed.store(true, std::memory_order_relaxed);
        // Received 0x0005 for 0x0003 adds 0x0004 to stuckHigh and 0x0002 to stuckLow. The masks
        // gather bits across all frames, so one bit can end up in both.
        stuckHigh |= r & ~s & 0xFFFFu;
        stuckLow |= s & ~r & 0xFFFFu;
        if (Terminated()) break;
        if (mismatches < 8) {
          QueueLogLine("\tMismatch @ " + HexText(static_cast<uint32_t>(e), 1) + ": " +
                       HexText(r, 4) + " <> " + HexText(s, 4));
        } else if (mismatches == 8) {
          QueueLogLine(QStringLiteral("\tMore mismatches..."));
        }
        ++mismatches;
      }
      dump += "\r\n";
    }
    QueueDetailLine(dump);
  }

  Gate->Pass([index] { DIO_StreamClose(index); });
  Mismatches = static_cast<uint32_t>(mismatches);
  BitsHigh = static_cast<uint16_t>(stuckHigh);
  BitsLow = static_cast<uint16_t>(stuckLow);
  if (!Terminated())
    for (const QString& line : StuckBitLines(stuckHigh, stuckLow, 4))
      QueueLogLine(QStringLiteral("\t") + line);
  Finish();
}

bool ThreadDone(TIOThread& thread) {
  // The acquire load pairs with the release store in Finish, making Failed and the reader's counts
  // visible once true is returned.
  if (!thread.Done.load(std::memory_order_acquire)) thread.WaitFor(1);
  return thread.Done.load(std::memory_order_acquire);
}

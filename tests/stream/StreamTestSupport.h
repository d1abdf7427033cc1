#pragma once
// Pieces shared by the streaming tests: gates that worker threads wait on, a
// signal for the end of a worker thread, a ticker on the UI thread (it runs
// while the watchdog handles window messages), and scripted wiring for the
// fake's static ports and stream frames.
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "tests/support/FakeDevice.h"

// Readable failure messages for lines.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace streamtest {

// Only stops a hung test; nothing waits this long when the code is right.
constexpr std::chrono::seconds kHangGuard{20};

// A one-way latch: closed until opened, then open for good.
class Gate {
 public:
  void Open();
  bool IsOpen() const;
  // True once open; false when the hang guard ran out.
  bool Wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

// A flag that turns true when the thread that armed it has ended, after its
// body and everything the thread class does after it.
using EndFlag = std::shared_ptr<std::atomic<bool>>;
EndFlag NewEndFlag();
void SignalWhenThisThreadEnds(const EndFlag& flag);

// Calls `tick` on the UI thread each time pending window messages are
// handled: in the watchdog of a streaming test and in DrainLogs.
class UiTicker {
 public:
  explicit UiTicker(std::function<void()> tick);

 private:
  QTimer timer_;
};

// Waits (handling nothing) until `done` holds; false when the guard ran out.
bool WaitUntil(const std::function<bool()>& done);
// Waits until no streaming thread is left behind; false when the guard ran out.
bool WaitForLeftBehindThreads();

// The fake's static ports joined: a read returns the last word written to
// either board.
void WireStaticPorts(FakeDevice& fake);

// The fake's streams joined: a frame on a board whose stream was opened for
// writing puts its words on the wire; a read takes them in order, waiting for
// the writer when nothing was sent yet. Opening a stream for writing empties
// the wire.
class StreamWire {
 public:
  void Open(uint32_t index, bool read);
  uint32_t Frame(uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytes);
  // Whether the board's stream was last opened for reading.
  bool Reading(uint32_t index) const;
  // What the last writer sent.
  std::vector<uint16_t> Sent() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable sent_;
  mutable std::map<uint32_t, bool> reading_;
  std::vector<uint16_t> words_;
  bool hasWords_ = false;
  size_t taken_ = 0;
};

// Lines of the reader thread.
QString LoopLine(int frame);
QString ReadLine(uint32_t bytes, const QString& board = QStringLiteral("REFERENCE board"));
QString RemainingLine(uint32_t remaining);
extern const QString AllReadLine;
extern const QStringList CheckLines;
// The five lines of a frame read in one call of 512 bytes.
QStringList FullFrame(int frame, const QString& board = QStringLiteral("REFERENCE board"));
QString FailText(uint16_t received, uint16_t sent);

// The lock-up block that follows the line naming the stuck thread.
QStringList UnplugBlock();

int Count(const QStringList& lines, const QString& line);

// Rows of a table print as their names in failure messages (a test file
// brings this into its own namespace with a using-declaration).
template <typename Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

}  // namespace streamtest

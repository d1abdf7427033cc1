/*
 * Gives the streaming tests their bounded waits, thread-end signal and fake wiring, and builds the
 * log lines they compare against. Waits run against kHangGuard and report a timeout through their
 * result, so a stuck worker fails a test instead of hanging it. StreamWire joins the boards under
 * one mutex: Open sets a board's direction, and Frame on that board then either replaces the words
 * on the wire or takes the next ones. A reader may come first, since Frame sleeps until a writer
 * has sent.
 */
#include "tests/stream/StreamTestSupport.h"

#include <algorithm>
#include <thread>

#include "log/Text.h"
#include "platform/Thread.h"

namespace streamtest {

void Gate::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

bool Gate::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool Gate::Wait() const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a gate opened earlier returns true at once and a
  // spurious wake-up goes back to waiting.
  return opened_.wait_for(lock, kHangGuard, [this] { return open_; });
}

namespace {
struct EndFlags {
  std::vector<EndFlag> flags;
  // Runs when the thread's thread_local storage is destroyed, after its function has returned; the
  // shared pointers keep the flags alive for whoever polls them.
  ~EndFlags() {
    for (const EndFlag& flag : flags) flag->store(true);
  }
};
thread_local EndFlags endFlags;
}  // namespace

EndFlag NewEndFlag() { return std::make_shared<std::atomic<bool>>(false); }

void SignalWhenThisThreadEnds(const EndFlag& flag) { endFlags.flags.push_back(flag); }

UiTicker::UiTicker(std::function<void()> tick) {
  timer_.setInterval(0);
  QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
  timer_.start();
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kHangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool WaitForLeftBehindThreads() {
  return WaitUntil([] { return platform::TThread::LeftBehind() == 0; });
}

void WireStaticPorts(FakeDevice& fake) {
  // Both lambdas share the latch, which lives as long as they do; a read before any write gives
  // FFFFFFFF.
  auto latch = std::make_shared<std::atomic<uint32_t>>(0xFFFFFFFFu);
  fake.writeAll = [latch](uint32_t, uint32_t value) {
    latch->store(value);
    return 0u;
  };
  fake.readAll = [latch](uint32_t, uint32_t* value) {
    *value = latch->load();
    return 0u;
  };
}

void StreamWire::Open(uint32_t index, bool read) {
  std::lock_guard lock(mutex_);
  reading_[index] = read;
  // Opening for reading leaves the words alone, so a reader opened after the writer's frame still
  // gets them.
  if (!read) {
    words_.clear();
    hasWords_ = false;
    taken_ = 0;
  }
}

uint32_t StreamWire::Frame(uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytes) {
  std::unique_lock lock(mutex_);
  *bytes = 0;
  if (!reading_[index]) {
    words_.assign(buffer, buffer + words);
    hasWords_ = true;
    taken_ = 0;
    sent_.notify_all();
    *bytes = words * 2;
    return 0;
  }
  if (!sent_.wait_for(lock, kHangGuard, [this] { return hasWords_; })) return 31;
  // Once the words run out a read succeeds short: after 1024 words sent, four reads of 256 empty
  // the wire and a fifth moves 0 bytes.
  const size_t n = std::min<size_t>(words, words_.size() - taken_);
  std::copy_n(words_.begin() + static_cast<std::ptrdiff_t>(taken_), n, buffer);
  taken_ += n;
  *bytes = static_cast<uint32_t>(n * 2);
  return 0;
}

bool StreamWire::Reading(uint32_t index) const {
  std::lock_guard lock(mutex_);
  return reading_[index];
}

std::vector<uint16_t> StreamWire::Sent() const {
  std::lock_guard lock(mutex_);
  return words_;
}

QString LoopLine(int frame) {
  return "  for iReadFrame := 0 to 3 do begin: loop= " + QString::number(frame);
}

QString ReadLine(uint32_t bytes, const QString& board) {
  return "    StreamFrame read " + QString::number(bytes) + " from " + board;
}

QString RemainingLine(uint32_t remaining) {
  return "    Bytes Remaining to transfer: " + QString::number(remaining);
}

const QString AllReadLine = QStringLiteral("    All expected data read, breaking out of repeat.");
const QStringList CheckLines = {QStringLiteral("    Logging received packet data while"),
                                QStringLiteral("    Beginning check for mismatch/stuck bits")};

QStringList FullFrame(int frame, const QString& board) {
  return QStringList{LoopLine(frame), ReadLine(512, board), AllReadLine} + CheckLines;
}

QString FailText(uint16_t received, uint16_t sent) {
  return "got " + HexText(received, 4) + " expected " + HexText(sent, 4) + ", --- fail";
}

QStringList UnplugBlock() {
  return {QString(), QStringLiteral("PLEASE UNPLUG. The test can't continue."), QString(),
          QStringLiteral("If this happens too many times, you'll also need to close and rerun "
                         "this test, or it'll crash/lock up/etc.")};
}

int Count(const QStringList& lines, const QString& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace streamtest

// The high-resolution counter that times the streaming watchdog, and the knob
// that lets tests run it faster than real time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <chrono>

#include "platform/MessagePump.h"
#include "platform/Timing.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t Nanoseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

class CounterTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetCounterSpeed(1.0); }
  // Counts per nanosecond of real time at speed 1.
  double perNs_ = static_cast<double>(platform::QueryPerformanceFrequency()) / 1e9;
};

TEST_F(CounterTest, RunsFactorTimesFasterThanRealTime) {
  ASSERT_GT(platform::QueryPerformanceFrequency(), 0);
  for (const double factor : {1.0, 1000.0, 0.001}) {
    SCOPED_TRACE(factor);
    platform::SetCounterSpeed(factor);
    const auto before = Clock::now();
    const int64_t first = platform::QueryPerformanceCounter();
    platform::Sleep(10);
    const int64_t second = platform::QueryPerformanceCounter();
    const auto after = Clock::now();
    // The sleep lasted at least 10 ms and at most the time measured around it.
    EXPECT_GE(second - first, static_cast<int64_t>(factor * perNs_ * 10e6) - 1);
    EXPECT_LE(second - first,
              static_cast<int64_t>(factor * perNs_ * Nanoseconds(after - before)) + 1);
  }
  EXPECT_EQ(platform::QueryPerformanceFrequency(), static_cast<int64_t>(perNs_ * 1e9))
      << "the speed never changes the frequency";
}

// A watchdog reads the counter before and after a speed change; the change
// must neither send it back in time nor leap it forward by the whole uptime.
TEST_F(CounterTest, ChangingTheSpeedNeitherTurnsBackNorJumpsTheCounter) {
  platform::SetCounterSpeed(1000.0);
  platform::Sleep(5);
  const int64_t fast = platform::QueryPerformanceCounter();
  platform::SetCounterSpeed(1.0);
  EXPECT_GE(platform::QueryPerformanceCounter(), fast) << "slowing down turned the counter back";

  const auto before = Clock::now();
  const int64_t slow = platform::QueryPerformanceCounter();
  platform::SetCounterSpeed(1000.0);
  const int64_t raised = platform::QueryPerformanceCounter();
  const auto after = Clock::now();
  EXPECT_GE(raised, slow);
  EXPECT_LE(raised - slow, static_cast<int64_t>(1000.0 * perNs_ * Nanoseconds(after - before)) + 1)
      << "speeding up leapt the counter forward";
}

TEST(MessagePumpTest, HandlesThePendingMessagesOnce) {
  QObject target;
  int handled = 0;
  QMetaObject::invokeMethod(
      &target, [&] { ++handled; }, Qt::QueuedConnection);
  QMetaObject::invokeMethod(
      &target, [&] { ++handled; }, Qt::QueuedConnection);
  platform::ProcessMessages();
  EXPECT_EQ(handled, 2);
  platform::ProcessMessages();
  EXPECT_EQ(handled, 2);
}

}  // namespace

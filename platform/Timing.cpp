#include "platform/Timing.h"

#include <chrono>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

int64_t PerfFrequency = 0;

namespace platform {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int64_t kFrequency = 1'000'000'000;  // nanoseconds

// The counter is a count at the last speed change plus the real time since
// then times the speed, so a change never turns it back or leaps it forward.
struct Counter {
  std::mutex mutex;
  Clock::time_point since = Clock::now();
  int64_t countThen = 0;
  double speed = 1.0;

  int64_t At(Clock::time_point now) const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - since);
    return countThen + static_cast<int64_t>(static_cast<double>(ns.count()) * speed);
  }
};

Counter& TheCounter() {
  static Counter counter;
  return counter;
}
}  // namespace

void Sleep(unsigned ms) {
#ifdef __linux__
  // The kernel may end a thread's timed waits up to its timer slack late (50 us
  // by default), which made a 1 ms sleep last 1.07 ms here; the polls of a run
  // add those up. A thread that sleeps here gets a 1 us slack for all its timed
  // waits, once.
  thread_local const bool precise = prctl(PR_SET_TIMERSLACK, 1000UL) == 0;
  static_cast<void>(precise);
#endif
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t QueryPerformanceCounter() {
  Counter& c = TheCounter();
  std::lock_guard lock(c.mutex);
  return c.At(Clock::now());
}

int64_t QueryPerformanceFrequency() { return kFrequency; }

void SetCounterSpeed(double factor) {
  Counter& c = TheCounter();
  std::lock_guard lock(c.mutex);
  const Clock::time_point now = Clock::now();
  c.countThen = c.At(now);
  c.since = now;
  c.speed = factor;
}

}  // namespace platform

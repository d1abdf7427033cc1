#include "platform/Timing.h"

#include <atomic>
#include <chrono>
#include <thread>

int64_t PerfFrequency = 0;

namespace platform {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int64_t kFrequency = 1'000'000'000;  // nanoseconds

std::atomic<double> speed{1.0};
const Clock::time_point origin = Clock::now();
}  // namespace

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t QueryPerformanceCounter() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin);
  return static_cast<int64_t>(static_cast<double>(ns.count()) * speed.load());
}

int64_t QueryPerformanceFrequency() { return kFrequency; }

void SetCounterSpeed(double factor) { speed.store(factor); }

}  // namespace platform

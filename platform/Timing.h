#pragma once
// Sleep and the high-resolution counter. Tests may run the counter faster than
// real time, so that a watchdog of tens of seconds passes in a fraction of one.
#include <cstdint>

namespace platform {

void Sleep(unsigned ms);

int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();

// From now on the counter advances `factor` times as fast as real time (1 by
// default); it goes on from where it stands, never back.
void SetCounterSpeed(double factor);

}  // namespace platform

// Counts per second of the high-resolution counter, read once when the main
// window is created; the lock-up limits of a streaming test are products of it.
extern int64_t PerfFrequency;

#pragma once
// What every benchmark program of the station shares.

#include <cstddef>
#include <functional>

// Resident memory of this process now, in bytes (0 where it cannot be read).
size_t ResidentBytes();

// Runs `cleanup` after the last benchmark, while the application object still
// exists: widgets and database connections kept across benchmarks must go
// before it does, not among the static objects at exit.
void BeforeExit(std::function<void()> cleanup);

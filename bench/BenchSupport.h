#pragma once
// What every benchmark program of the station shares.

#include <cstddef>

// Resident memory of this process now, in bytes (0 where it cannot be read).
size_t ResidentBytes();

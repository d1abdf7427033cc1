#pragma once
// The static-line test: two passes of 320 patterns through all 32 lines, one
// board driving ports A to C and the other port D, then the reverse.
#include <cstdint>

#include "prodtest/RunState.h"

constexpr uint32_t PortsABC = 0x00FFFFFFu;
constexpr uint32_t PortD = 0xFF000000u;
constexpr int SlowSteps = 320;

enum class SlowDioOutcome { Completed, Disconnected };

// The pattern of step i, 0..319.
uint32_t SlowPattern(int i);
void CompareSlowWord(uint32_t received, uint32_t sent, TRunState& run);
void ReportStuckBits(TRunState& run);
void ReportDisconnection(TRunState& run);

// Both passes; a removed board ends the run at once.
SlowDioOutcome RunSlowDio(TRunState& run);

#pragma once
#include <cstdint>

#include "prodtest/RunMarks.h"

// Run verdicts.
constexpr uint8_t VerdictUndecided = 1;
constexpr uint8_t VerdictPass = 2;
constexpr uint8_t VerdictFail = 3;

// The state of one test run, shared by its steps.
struct TRunState {
  uint8_t Verdict = VerdictUndecided;
  bool StepFailed = false;
  int32_t StepLine = 0;       // result-log line of the current step's title
  int32_t MismatchCount = 0;  // Slow DIO: mismatching words in the current pass
  uint32_t StuckHigh = 0;     // Slow DIO: received 1 where 0 was sent
  uint32_t StuckLow = 0;      // Slow DIO: received 0 where 1 was sent
  uint8_t WordOffset = 0;     // handed to each streaming test's reader
  RunMarks Marks;             // the steps' marks and what they saw, for the run's caller
};

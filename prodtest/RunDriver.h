#pragma once
// One test run after the click: Basic Config, Slow DIO and the streaming tests.
#include <cstdint>

#include "prodtest/RunState.h"

class RunHost;

struct RunResult {
  uint8_t Verdict;  // VerdictPass or VerdictFail
  RunMarks Marks;   // the steps' marks and what they saw
};

// Runs the steps of one run and returns its verdict with the steps' marks.
// A single run streams only the chosen test; otherwise the listed tests in order.
RunResult RunTests(RunHost& host, uint8_t WordOffset, bool SingleRun);

// The failure exit of Basic Config.
void BasicConfigFailed(TRunState& run);

#pragma once
// One test run after the click: Basic Config, Slow DIO and the streaming tests.
#include <cstdint>

#include "prodtest/RunState.h"

class RunHost;

// Runs the steps of one run and returns its verdict, VerdictPass or VerdictFail.
// A single run streams only the chosen test; otherwise the listed tests in order.
uint8_t RunTests(RunHost& host, uint8_t WordOffset, bool SingleRun);

// The failure exit of Basic Config.
void BasicConfigFailed(TRunState& run);

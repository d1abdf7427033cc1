#pragma once
#include <functional>

#include "app/CommandLine.h"

class TMainForm;

// Told after each run (numbered from 1) how long it took from the click until
// its queued lines were in the logs; for whoever watches a long series of runs.
using RunObserver = std::function<void(int run, double seconds)>;

// Runs what the options ask for in the window as an operator's clicks would
// (--repeat times, each click after the last run ended), prints the result log
// on stdout and returns the exit status: 0 PASS (every run passed), 1 FAIL,
// 2 when no run took place, ExitRefused when the route check refused the board
// (the runs end there), ExitOutput when the result log could not be
// printed in full, ExitOutputFile when a file asked for could not be written.
int RunHeadless(TMainForm& window, const StationOptions& options, const RunObserver& observer = {});

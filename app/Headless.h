#pragma once
#include "app/CommandLine.h"

class TMainForm;

// Runs what the options ask for in the window as an operator's clicks would,
// prints the result log on stdout and returns the exit status: 0 PASS, 1 FAIL,
// 2 when no run took place, ExitOutputFile when a file asked for could not be
// written.
int RunHeadless(TMainForm& window, const StationOptions& options);

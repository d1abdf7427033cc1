#pragma once
#include <QString>

#include "board/DeviceLibrary.h"

// " (simulated bench)" while the station runs on the simulated bench, so that
// nobody takes a simulated PASS for a board's; empty otherwise.
QString StationCaptionSuffix();
void SetSimulatedBench(bool simulated);

// The built-in simulated bench's entry points, answering from its active bench.
DeviceLibraryApi SimulatorApi();

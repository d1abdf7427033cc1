#pragma once
#include <QString>

// " (simulated bench)" while the station runs on the simulated bench, so that
// nobody takes a simulated PASS for a board's; empty otherwise.
QString StationCaptionSuffix();
void SetSimulatedBench(bool simulated);

#include "app/Station.h"

namespace {
bool simulatedBench = false;
}

QString StationCaptionSuffix() {
  return simulatedBench ? QStringLiteral(" (simulated bench)") : QString();
}

void SetSimulatedBench(bool simulated) { simulatedBench = simulated; }

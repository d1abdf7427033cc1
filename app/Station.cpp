#include "app/Station.h"

#include "sim/SimBench.h"

namespace {
bool simulatedBench = false;
}

QString StationCaptionSuffix() {
  return simulatedBench ? QStringLiteral(" (simulated bench)") : QString();
}

void SetSimulatedBench(bool simulated) { simulatedBench = simulated; }

DeviceLibraryApi SimulatorApi() {
  return {sim::GetDevices,          sim::GetDeviceByEEPROMData, sim::QueryDeviceInfo,
          sim::PLINTO_CloseDevice,  sim::PLINTO_ClearFIFO,      sim::DIO_ConfigureEx,
          sim::DIO_WriteAll,        sim::DIO_ReadAll,           sim::DIO_StreamOpen,
          sim::DIO_StreamSetClocks, sim::DIO_StreamFrame,       sim::DIO_StreamClose};
}

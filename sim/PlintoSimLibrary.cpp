// libplinto-sim.so: the device library's twelve entry points, answered by the
// simulated bench. The bench is built on the first call from the environment
// (PLINTO_SIM_BENCH, PLINTO_SIM_REF_TAG); see MakeBenchFromEnvironment().
#include <mutex>

#include "sim/SimBench.h"

#define PLINTO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void EnsureBench() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!sim::ActiveBench()) sim::SetActiveBench(sim::MakeBenchFromEnvironment());
  });
}
}  // namespace

PLINTO_EXPORT uint32_t GetDevices(void) {
  EnsureBench();
  return sim::GetDevices();
}
PLINTO_EXPORT uint32_t GetDeviceByEEPROMData(uint32_t startAddress, uint32_t length,
                                             const uint8_t* data) {
  EnsureBench();
  return sim::GetDeviceByEEPROMData(startAddress, length, data);
}
PLINTO_EXPORT uint32_t QueryDeviceInfo(uint32_t index, uint32_t* pid, uint32_t* nameSize,
                                       char* name, uint32_t* dioBytes, uint32_t* counters) {
  EnsureBench();
  return sim::QueryDeviceInfo(index, pid, nameSize, name, dioBytes, counters);
}
PLINTO_EXPORT uint32_t PLINTO_CloseDevice(uint32_t index) {
  EnsureBench();
  return sim::PLINTO_CloseDevice(index);
}
PLINTO_EXPORT uint32_t PLINTO_ClearFIFO(uint32_t index, uint32_t mode) {
  EnsureBench();
  return sim::PLINTO_ClearFIFO(index, mode);
}
PLINTO_EXPORT uint32_t DIO_ConfigureEx(uint32_t index, uint8_t* outMask, uint32_t* data,
                                       uint8_t* tristate) {
  EnsureBench();
  return sim::DIO_ConfigureEx(index, outMask, data, tristate);
}
PLINTO_EXPORT uint32_t DIO_WriteAll(uint32_t index, uint32_t* value) {
  EnsureBench();
  return sim::DIO_WriteAll(index, value);
}
PLINTO_EXPORT uint32_t DIO_ReadAll(uint32_t index, uint32_t* value) {
  EnsureBench();
  return sim::DIO_ReadAll(index, value);
}
PLINTO_EXPORT uint32_t DIO_StreamOpen(uint32_t index, uint32_t isRead) {
  EnsureBench();
  return sim::DIO_StreamOpen(index, isRead);
}
PLINTO_EXPORT uint32_t DIO_StreamSetClocks(uint32_t index, double* readClock, double* writeClock) {
  EnsureBench();
  return sim::DIO_StreamSetClocks(index, readClock, writeClock);
}
PLINTO_EXPORT uint32_t DIO_StreamFrame(uint32_t index, uint32_t words, uint16_t* buffer,
                                       uint32_t* bytesMoved) {
  EnsureBench();
  return sim::DIO_StreamFrame(index, words, buffer, bytesMoved);
}
PLINTO_EXPORT uint32_t DIO_StreamClose(uint32_t index) {
  EnsureBench();
  return sim::DIO_StreamClose(index);
}

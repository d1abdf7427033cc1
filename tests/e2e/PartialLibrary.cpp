// A device library that lacks one of the twelve names (DIO_StreamFrame), so
// that the station's binding has to say which library and which name failed.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT uint32_t GetDevices() { return 0; }
EXPORT uint32_t GetDeviceByEEPROMData(uint32_t, uint32_t, const uint8_t*) { return 0xFFFFFFFFu; }
EXPORT uint32_t QueryDeviceInfo(uint32_t, uint32_t*, uint32_t*, char*, uint32_t*, uint32_t*) {
  return 1617;
}
EXPORT uint32_t PLINTO_CloseDevice(uint32_t) { return 0; }
EXPORT uint32_t PLINTO_ClearFIFO(uint32_t, uint32_t) { return 0; }
EXPORT uint32_t DIO_ConfigureEx(uint32_t, uint8_t*, uint32_t*, uint8_t*) { return 1617; }
EXPORT uint32_t DIO_WriteAll(uint32_t, uint32_t*) { return 1617; }
EXPORT uint32_t DIO_ReadAll(uint32_t, uint32_t*) { return 1617; }
EXPORT uint32_t DIO_StreamOpen(uint32_t, uint32_t) { return 1617; }
EXPORT uint32_t DIO_StreamSetClocks(uint32_t, double*, double*) { return 1617; }
EXPORT uint32_t DIO_StreamClose(uint32_t) { return 1617; }

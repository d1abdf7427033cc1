#pragma once
// A scripted stand-in for the device library: every operation records its call
// and answers through a hook that a test sets; hooks left alone return 0.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct FakeDevice {
  std::function<uint32_t()> getDevices;
  std::function<uint32_t(uint32_t start, uint32_t length, const uint8_t* data)> byEeprom;
  std::function<uint32_t(uint32_t index, uint32_t* pid)> queryInfo;
  std::function<uint32_t(uint32_t index)> closeDevice;
  std::function<uint32_t(uint32_t index, uint32_t mode)> clearFifo;
  std::function<uint32_t(uint32_t index, uint8_t mask, uint32_t data, uint8_t tristate)> configure;
  std::function<uint32_t(uint32_t index, uint32_t value)> writeAll;
  std::function<uint32_t(uint32_t index, uint32_t* value)> readAll;
  std::function<uint32_t(uint32_t index, uint32_t isRead)> streamOpen;
  std::function<uint32_t(uint32_t index, double readClock, double writeClock)> setClocks;
  std::function<uint32_t(uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytes)> frame;
  std::function<uint32_t(uint32_t index)> streamClose;

  // Every call in order, e.g. "DIO_ConfigureEx(1,4,FFFFFFFF,255)",
  // "DIO_StreamSetClocks(0,5242880,0)", "DIO_StreamFrame(1,256)".
  std::vector<std::string> Calls() const;
  // The calls whose text starts with `prefix`.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  void Record(std::string call);
  void ClearCalls();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Resets the fake (no hooks, no calls) and binds it as the device library.
FakeDevice& BindFakeDevice();

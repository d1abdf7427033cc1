/*
 * Plain functions take the place of the device library's entry points: each writes its call as
 * text into the fake bound last, then answers through that fake's hook. They receive no context
 * argument, so they find the fake through one atomic pointer, which BindFakeDevice sets before
 * binding the function table. The mutex guards the list of calls but not the hooks, so a test sets
 * its hooks before another thread starts calling.
 */
#include "tests/support/FakeDevice.h"

#include <QString>
#include <atomic>
#include <deque>

#include "board/DeviceLibrary.h"

namespace {

// Null until the first BindFakeDevice, which must therefore come before any entry point runs.
std::atomic<FakeDevice*> current{nullptr};

// The fake of the running test, reached like a global by the entry points.
struct {
  FakeDevice* operator->() const { return current.load(std::memory_order_acquire); }
} fake;

// Fixed notation without decimals, so 5242880.0 reads "5242880" and not an exponent form.
std::string Num(double v) { return QString::number(v, 'f', 0).toStdString(); }
std::string Num(uint32_t v) { return std::to_string(v); }
std::string Hex(uint32_t v) { return QString::number(v, 16).toUpper().toStdString(); }

// Calling an empty std::function would throw, so an unset hook is tested for and answers 0.
template <typename Hook, typename... Args>
uint32_t Answer(const Hook& hook, Args... args) {
  return hook ? hook(args...) : 0;
}

uint32_t GetDevicesFake() {
  fake->Record("GetDevices()");
  return Answer(fake->getDevices);
}
uint32_t ByEepromFake(uint32_t start, uint32_t length, const uint8_t* data) {
  fake->Record("GetDeviceByEEPROMData(" + Num(start) + "," + Num(length) + ")");
  // Answer's default of 0 would not do here: 0 is the slot that UseFake reports for the reference
  // board.
  return fake->byEeprom ? fake->byEeprom(start, length, data) : 0xFFFFFFFFu;
}
uint32_t QueryFake(uint32_t index, uint32_t* pid, uint32_t*, char*, uint32_t*, uint32_t*) {
  fake->Record("QueryDeviceInfo(" + Num(index) + ")");
  return Answer(fake->queryInfo, index, pid);
}
uint32_t CloseDeviceFake(uint32_t index) {
  fake->Record("PLINTO_CloseDevice(" + Num(index) + ")");
  return Answer(fake->closeDevice, index);
}
uint32_t ClearFifoFake(uint32_t index, uint32_t mode) {
  fake->Record("PLINTO_ClearFIFO(" + Num(index) + "," + Num(mode) + ")");
  return Answer(fake->clearFifo, index, mode);
}
uint32_t ConfigureFake(uint32_t index, uint8_t* mask, uint32_t* data, uint8_t* tristate) {
  // The widening is needed: uint8_t converts equally well to double and to uint32_t, so a bare
  // Num(*mask) would be ambiguous.
  fake->Record("DIO_ConfigureEx(" + Num(index) + "," + Num(uint32_t{*mask}) + "," + Hex(*data) +
               "," + Num(uint32_t{*tristate}) + ")");
  return Answer(fake->configure, index, *mask, *data, *tristate);
}
uint32_t WriteAllFake(uint32_t index, uint32_t* value) {
  fake->Record("DIO_WriteAll(" + Num(index) + "," + Hex(*value) + ")");
  return Answer(fake->writeAll, index, *value);
}
uint32_t ReadAllFake(uint32_t index, uint32_t* value) {
  fake->Record("DIO_ReadAll(" + Num(index) + ")");
  return Answer(fake->readAll, index, value);
}
uint32_t StreamOpenFake(uint32_t index, uint32_t isRead) {
  fake->Record("DIO_StreamOpen(" + Num(index) + "," + Hex(isRead) + ")");
  return Answer(fake->streamOpen, index, isRead);
}
uint32_t SetClocksFake(uint32_t index, double* readClock, double* writeClock) {
  fake->Record("DIO_StreamSetClocks(" + Num(index) + "," + Num(*readClock) + "," +
               Num(*writeClock) + ")");
  return Answer(fake->setClocks, index, *readClock, *writeClock);
}
uint32_t FrameFake(uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytes) {
  fake->Record("DIO_StreamFrame(" + Num(index) + "," + Num(words) + ")");
  // Without a hook the byte count must still be filled in: 256 words give 512 bytes. A hook has to
  // set it itself.
  if (fake->frame) return fake->frame(index, words, buffer, bytes);
  *bytes = words * 2;
  return 0;
}
uint32_t StreamCloseFake(uint32_t index) {
  fake->Record("DIO_StreamClose(" + Num(index) + ")");
  return Answer(fake->streamClose, index);
}

}  // namespace

std::vector<std::string> FakeDevice::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeDevice::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> matching;
  // Calls() locks and returns a copy; holding the non-recursive mutex here as well would deadlock.
  for (const std::string& call : Calls())
    if (call.rfind(prefix, 0) == 0) matching.push_back(call);
  return matching;
}

void FakeDevice::Record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void FakeDevice::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

FakeDevice& BindFakeDevice() {
  // Every fake lives as long as the test program: a thread left behind by a
  // lock-up may still call into the one it started with.
  static auto* fakes = new std::deque<FakeDevice>;
  // A deque keeps references to earlier fakes valid as it grows, and never has to move a
  // FakeDevice, which its mutex makes immovable.
  FakeDevice* instance = &fakes->emplace_back();
  current.store(instance, std::memory_order_release);
  // The entries go by position: swapping two of the same signature, such as CloseDeviceFake and
  // StreamCloseFake, would still compile.
  BindDeviceLibrary({GetDevicesFake, ByEepromFake, QueryFake, CloseDeviceFake, ClearFifoFake,
                     ConfigureFake, WriteAllFake, ReadAllFake, StreamOpenFake, SetClocksFake,
                     FrameFake, StreamCloseFake});
  return *instance;
}

#include "board/DeviceLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "board/Plinto.h"

namespace {

// Answers as a library with no boards until something is bound.
uint32_t NoDevices() { return 0; }
uint32_t NoTag(uint32_t, uint32_t, const uint8_t*) { return NoDevice; }
uint32_t NoQuery(uint32_t, uint32_t*, uint32_t*, char*, uint32_t*, uint32_t*) {
  return StatusDeviceRemoved;
}
uint32_t NoIndex(uint32_t) { return StatusDeviceRemoved; }
uint32_t NoClear(uint32_t, uint32_t) { return StatusDeviceRemoved; }
uint32_t NoConfigure(uint32_t, uint8_t*, uint32_t*, uint8_t*) { return StatusDeviceRemoved; }
uint32_t NoWord(uint32_t, uint32_t*) { return StatusDeviceRemoved; }
uint32_t NoOpen(uint32_t, uint32_t) { return StatusDeviceRemoved; }
uint32_t NoClocks(uint32_t, double*, double*) { return StatusDeviceRemoved; }
uint32_t NoFrame(uint32_t, uint32_t, uint16_t*, uint32_t*) { return StatusDeviceRemoved; }

const DeviceLibraryApi kUnbound{NoDevices, NoTag,  NoQuery, NoIndex,  NoClear, NoConfigure,
                                NoWord,    NoWord, NoOpen,  NoClocks, NoFrame, NoIndex};

// Bound tables are kept for the life of the process, so a thread that is
// still inside a call never sees its table go.
std::atomic<const DeviceLibraryApi*> bound{&kUnbound};
std::mutex bindMutex;
std::deque<DeviceLibraryApi>& BoundTables() {
  static auto* tables = new std::deque<DeviceLibraryApi>;
  return *tables;
}

const DeviceLibraryApi& Api() { return *bound.load(std::memory_order_acquire); }

// The folder of the running program, empty when the system does not say.
std::string ProgramDirectory() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

}  // namespace

void BindDeviceLibrary(const DeviceLibraryApi& api) {
  std::lock_guard lock(bindMutex);
  BoundTables().push_back(api);
  bound.store(&BoundTables().back(), std::memory_order_release);
}

const char* DefaultDeviceLibraryPath() {
#ifdef _WIN32
  return "PLINTO.dll";
#else
  return "libplinto.so";
#endif
}

std::string DeviceLibraryLocation(const std::string& name, const std::string& programDir,
                                  const std::string& libraryDir) {
  if (name.empty() || name.find('/') != std::string::npos || programDir.empty()) return name;
  const std::filesystem::path candidate =
      (std::filesystem::path(programDir) / libraryDir / name).lexically_normal();
  std::error_code ec;
  return std::filesystem::is_regular_file(candidate, ec) ? candidate.string() : name;
}

std::optional<DeviceLibraryApi> LoadDeviceLibrary(const std::string& name, std::string& error) {
  const std::string path = DeviceLibraryLocation(name, ProgramDirectory(), TARVEL_LIBRARY_DIR);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "Cannot load the device library " + path + ": " + (why ? why : "unknown error");
    return std::nullopt;
  }
  DeviceLibraryApi api{};
  bool ok = true;
  auto resolve = [&](auto& slot, const char* name) {
    if (!ok) return;
    void* symbol = dlsym(handle, name);
    if (!symbol) {
      error = "The device library " + path + " has no entry point " + name + ".";
      ok = false;
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
  resolve(api.GetDevices, "GetDevices");
  resolve(api.GetDeviceByEEPROMData, "GetDeviceByEEPROMData");
  resolve(api.QueryDeviceInfo, "QueryDeviceInfo");
  resolve(api.PLINTO_CloseDevice, "PLINTO_CloseDevice");
  resolve(api.PLINTO_ClearFIFO, "PLINTO_ClearFIFO");
  resolve(api.DIO_ConfigureEx, "DIO_ConfigureEx");
  resolve(api.DIO_WriteAll, "DIO_WriteAll");
  resolve(api.DIO_ReadAll, "DIO_ReadAll");
  resolve(api.DIO_StreamOpen, "DIO_StreamOpen");
  resolve(api.DIO_StreamSetClocks, "DIO_StreamSetClocks");
  resolve(api.DIO_StreamFrame, "DIO_StreamFrame");
  resolve(api.DIO_StreamClose, "DIO_StreamClose");
  if (!ok) {
    dlclose(handle);
    return std::nullopt;
  }
  return api;  // the library stays loaded
}

uint32_t GetDevices() { return Api().GetDevices(); }
uint32_t GetDeviceByEEPROMData(uint32_t startAddress, uint32_t length, const uint8_t* data) {
  return Api().GetDeviceByEEPROMData(startAddress, length, data);
}
uint32_t QueryDeviceInfo(uint32_t index, uint32_t* pid, uint32_t* nameSize, char* name,
                         uint32_t* dioBytes, uint32_t* counters) {
  return Api().QueryDeviceInfo(index, pid, nameSize, name, dioBytes, counters);
}
uint32_t PLINTO_CloseDevice(uint32_t index) { return Api().PLINTO_CloseDevice(index); }
uint32_t PLINTO_ClearFIFO(uint32_t index, uint32_t mode) {
  return Api().PLINTO_ClearFIFO(index, mode);
}
uint32_t DIO_ConfigureEx(uint32_t index, uint8_t* outMask, uint32_t* data, uint8_t* tristate) {
  return Api().DIO_ConfigureEx(index, outMask, data, tristate);
}
uint32_t DIO_WriteAll(uint32_t index, uint32_t* value) { return Api().DIO_WriteAll(index, value); }
uint32_t DIO_ReadAll(uint32_t index, uint32_t* value) { return Api().DIO_ReadAll(index, value); }
uint32_t DIO_StreamOpen(uint32_t index, uint32_t isRead) {
  return Api().DIO_StreamOpen(index, isRead);
}
uint32_t DIO_StreamSetClocks(uint32_t index, double* readClock, double* writeClock) {
  return Api().DIO_StreamSetClocks(index, readClock, writeClock);
}
uint32_t DIO_StreamFrame(uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytesMoved) {
  return Api().DIO_StreamFrame(index, words, buffer, bytesMoved);
}
uint32_t DIO_StreamClose(uint32_t index) { return Api().DIO_StreamClose(index); }

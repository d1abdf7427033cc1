#include "board/DeviceLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "board/Plinto.h"

namespace {

// An entry point that answers `Answer` whatever it is given.
template <uint32_t Answer, typename Function>
struct Answers;
template <uint32_t Answer, typename... Parameters>
struct Answers<Answer, uint32_t(Parameters...)> {
  static uint32_t Call(Parameters...) { return Answer; }
};

// Answers as a library with no boards until something is bound: no slot holds a
// board, none carries the tag, and every call addressed to a board finds it gone.
constexpr DeviceLibraryApi UnboundApi() {
  DeviceLibraryApi api{};
#define TARVEL_UNBOUND(name, parameters, arguments) \
  api.name = Answers<StatusDeviceRemoved, decltype(::name)>::Call;
  TARVEL_DEVICE_ENTRY_POINTS(TARVEL_UNBOUND)
#undef TARVEL_UNBOUND
  api.GetDevices = Answers<0, decltype(::GetDevices)>::Call;
  api.GetDeviceByEEPROMData = Answers<NoDevice, decltype(::GetDeviceByEEPROMData)>::Call;
  return api;
}
constexpr DeviceLibraryApi kUnbound = UnboundApi();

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
#define TARVEL_RESOLVE(name, parameters, arguments) resolve(api.name, #name);
  TARVEL_DEVICE_ENTRY_POINTS(TARVEL_RESOLVE)
#undef TARVEL_RESOLVE
  if (!ok) {
    dlclose(handle);
    return std::nullopt;
  }
  return api;  // the library stays loaded
}

#define TARVEL_FORWARD(name, parameters, arguments) \
  uint32_t name parameters { return Api().name arguments; }
TARVEL_DEVICE_ENTRY_POINTS(TARVEL_FORWARD)
#undef TARVEL_FORWARD

#pragma once
// One table of the twelve device-library entry points, in the order of
// DeviceEntryPoints.h; the functions of Plinto.h forward to whichever table is bound.
#include <cstdint>
#include <optional>
#include <string>

#include "board/DeviceEntryPoints.h"

struct DeviceLibraryApi {
#define TARVEL_DEVICE_ENTRY_POINTER(name, parameters, arguments) uint32_t(*name) parameters;
  TARVEL_DEVICE_ENTRY_POINTS(TARVEL_DEVICE_ENTRY_POINTER)
#undef TARVEL_DEVICE_ENTRY_POINTER
};

// Binds the table that answers from now on. Call before any board access;
// threads that are inside a call keep using the table they entered with.
void BindDeviceLibrary(const DeviceLibraryApi& api);

// The library's file name on this platform, used when no other is named.
const char* DefaultDeviceLibraryPath();

// Where a library named without a folder (`name` holds no '/') is looked for
// first: the station's own library folder, `libraryDir` relative to the folder
// `programDir` that holds the running program (so an installed tree and the
// build tree both find theirs without LD_LIBRARY_PATH). Returns that file's path
// when it exists, else `name` unchanged for the dynamic loader's own search.
std::string DeviceLibraryLocation(const std::string& name, const std::string& programDir,
                                  const std::string& libraryDir);

// Loads a shared library and resolves all twelve names. A name without a folder
// is looked for in the station's library folder first (DeviceLibraryLocation).
// On failure returns nothing and says which library and which name failed in
// `error`. The library stays loaded for the life of the process.
std::optional<DeviceLibraryApi> LoadDeviceLibrary(const std::string& name, std::string& error);

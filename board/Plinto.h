#pragma once
// The board maker's device library, called by name everywhere in the station.
// Which implementation answers (a library loaded at run time, the built-in
// simulated bench, or a test fake) is decided once at start by BindDeviceLibrary.
// Every status is a Windows error code: 0 is success, 1617 a removed board.
#include <cstdint>

#include "board/DeviceEntryPoints.h"

constexpr uint32_t NoDevice = 0xFFFFFFFFu;  // "no such board"
constexpr uint32_t StatusDeviceRemoved = 1617;

// The twelve entry points, as the list in DeviceEntryPoints.h gives them.
TARVEL_DEVICE_ENTRY_POINTS(TARVEL_DECLARE_DEVICE_ENTRY_POINT)

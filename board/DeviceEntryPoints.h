#pragma once
// The twelve entry points of the board maker's device library, written once.
// Everything that names them expands this list: the declarations of Plinto.h,
// the binding's table and its loader (which looks each up by this name), the
// simulated bench and its stand-in library, and the station's binding of the
// simulator. Every entry point returns a 32-bit value: a status (a Windows
// error code), or the slot mask or slot index that its name asks for.
//
// X(name, (parameters with their types), (the same parameters as arguments))
//
// Kept free of everything but <cstdint>, so that the simulated bench, which
// uses nothing else of the station, answers to the same list.
#include <cstdint>

// clang-format off
#define TARVEL_DEVICE_ENTRY_POINTS(X)                                                            \
  X(GetDevices, (), ())                                                                          \
  X(GetDeviceByEEPROMData, (uint32_t startAddress, uint32_t length, const uint8_t* data),        \
    (startAddress, length, data))                                                                \
  X(QueryDeviceInfo, (uint32_t index, uint32_t* pid, uint32_t* nameSize, char* name,             \
                      uint32_t* dioBytes, uint32_t* counters),                                   \
    (index, pid, nameSize, name, dioBytes, counters))                                            \
  X(PLINTO_CloseDevice, (uint32_t index), (index))                                               \
  X(PLINTO_ClearFIFO, (uint32_t index, uint32_t mode), (index, mode))                            \
  X(DIO_ConfigureEx, (uint32_t index, uint8_t* outMask, uint32_t* data, uint8_t* tristate),      \
    (index, outMask, data, tristate))                                                            \
  X(DIO_WriteAll, (uint32_t index, uint32_t* value), (index, value))                             \
  X(DIO_ReadAll, (uint32_t index, uint32_t* value), (index, value))                              \
  X(DIO_StreamOpen, (uint32_t index, uint32_t isRead), (index, isRead))                          \
  X(DIO_StreamSetClocks, (uint32_t index, double* readClock, double* writeClock),                \
    (index, readClock, writeClock))                                                              \
  X(DIO_StreamFrame, (uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytesMoved),   \
    (index, words, buffer, bytesMoved))                                                          \
  X(DIO_StreamClose, (uint32_t index), (index))
// clang-format on

// Declares an entry point; for expanding the list where the functions are
// declared (at namespace scope or as members).
#define TARVEL_DECLARE_DEVICE_ENTRY_POINT(name, parameters, arguments) uint32_t name parameters;

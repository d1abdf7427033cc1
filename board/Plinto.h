#pragma once
// The board maker's device library, called by name everywhere in the station.
// Which implementation answers (a library loaded at run time, the built-in
// simulated bench, or a test fake) is decided once at start by BindDeviceLibrary.
// Every status is a Windows error code: 0 is success, 1617 a removed board.
#include <cstdint>

constexpr uint32_t NoDevice = 0xFFFFFFFFu;  // "no such board"
constexpr uint32_t StatusDeviceRemoved = 1617;

uint32_t GetDevices();
uint32_t GetDeviceByEEPROMData(uint32_t startAddress, uint32_t length, const uint8_t* data);
uint32_t QueryDeviceInfo(uint32_t index, uint32_t* pid, uint32_t* nameSize, char* name,
                         uint32_t* dioBytes, uint32_t* counters);
uint32_t PLINTO_CloseDevice(uint32_t index);
uint32_t PLINTO_ClearFIFO(uint32_t index, uint32_t mode);
uint32_t DIO_ConfigureEx(uint32_t index, uint8_t* outMask, uint32_t* data, uint8_t* tristate);
uint32_t DIO_WriteAll(uint32_t index, uint32_t* value);
uint32_t DIO_ReadAll(uint32_t index, uint32_t* value);
uint32_t DIO_StreamOpen(uint32_t index, uint32_t isRead);
uint32_t DIO_StreamSetClocks(uint32_t index, double* readClock, double* writeClock);
uint32_t DIO_StreamFrame(uint32_t index, uint32_t words, uint16_t* buffer, uint32_t* bytesMoved);
uint32_t DIO_StreamClose(uint32_t index);

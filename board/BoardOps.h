#pragma once
// Board operations for the test code on the UI thread. Each calls the device
// library once; on failure it writes one line to the result log in the
// station's words, notes a removed board, and returns true.
#include <QString>
#include <cstdint>

extern bool RefRemoved;  // an operation on the reference board returned 1617
extern bool UutRemoved;  // an operation on any other board returned 1617

// "REFERENCE board" for RefIndex, "board under test" for any other index.
QString BoardName(uint32_t index);
void NoteRemoval(uint32_t index);

// ConfigureBoard's output mask: one bit per port, bit 0 port A to bit 3 port D;
// a set bit makes that port an output.
constexpr uint8_t OutputPortC = 0x4;
constexpr uint8_t OutputPortD = 0x8;
constexpr uint8_t OutputPortsABC = 0x7;
// ConfigureBoard's tristate values, as the station uses them.
constexpr uint8_t Driving = 0;         // the output ports drive (Slow DIO, the FIFO check)
constexpr uint8_t StreamTristate = 1;  // while a streaming test runs
constexpr uint8_t Tristated = 255;     // at rest: between steps and after a run
// The initial output data of every configuration: all 32 bits set.
constexpr uint32_t InitialOutputData = 0xFFFFFFFFu;

bool ConfigureBoard(uint32_t index, uint8_t outMask, uint32_t data, uint8_t tristate);
bool WriteBoard(uint32_t index, uint32_t value);
bool ReadBoard(uint32_t index, uint32_t& value);
bool OpenStream(uint32_t index, bool isRead);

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

bool ConfigureBoard(uint32_t index, uint8_t outMask, uint32_t data, uint8_t tristate);
bool WriteBoard(uint32_t index, uint32_t value);
bool ReadBoard(uint32_t index, uint32_t& value);
bool OpenStream(uint32_t index, bool isRead);

#pragma once
// The stuck-bit report of a Slow DIO pass and of a streaming test alike.
#include <QStringList>
#include <cstdint>

// The lines for bits seen 1 where 0 was sent (`high`) and 0 where 1 was sent
// (`low`), each mask in `digits` upper-case hex digits. A bit seen wrong both
// ways is reported only as a more complex error.
QStringList StuckBitLines(uint32_t high, uint32_t low, int digits);

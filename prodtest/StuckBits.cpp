/*
 * Sorts wrong bits into three disjoint groups, one line per nonempty group: high 0x6 with low 0x3
 * gives high 0x4, low 0x1, complex 0x2.
 */
#include "prodtest/StuckBits.h"

#include "log/Text.h"

QStringList StuckBitLines(uint32_t high, uint32_t low, int digits) {
  const uint32_t complex = high & low;
  high &= ~complex;
  low &= ~complex;
  QStringList lines;
  if (high != 0) lines.append("Bits that may be stuck high: " + HexText(high, digits));
  if (low != 0) lines.append("Bits that may be stuck low: " + HexText(low, digits));
  if (complex != 0) lines.append("Bits with more complex errors: " + HexText(complex, digits));
  return lines;
}

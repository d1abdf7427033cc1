#pragma once
#include <QString>
#include <cstdint>

// Upper-case hexadecimal without prefix, padded with zeros to at least `width` digits.
inline QString HexText(uint32_t value, int width) {
  return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

#include "diagnosis/Diagnosis.h"

#include <QStringList>
#include <array>
#include <utility>

namespace diagnosis {

namespace {

constexpr std::array<std::pair<Kind, const char*>, 9> kKindKeys = {{
    {Kind::StaysLow, "stays-low"},
    {Kind::StaysHigh, "stays-high"},
    {Kind::NotFollowing, "not-following"},
    {Kind::ShortAnd, "short-and"},
    {Kind::ShortOr, "short-or"},
    {Kind::Intermittent, "intermittent"},
    {Kind::StreamMismatch, "stream-mismatch"},
    {Kind::LockUp, "lock-up"},
    {Kind::Removed, "removed"},
}};

constexpr std::array<std::pair<uint8_t, const char*>, 4> kSideKeys = {{
    {kUutOutput, "uut-output"},
    {kUutInput, "uut-input"},
    {kReference, "reference"},
    {kCable, "cable"},
}};

// "a", "a or b", "a, b or c"
QString OrList(const QStringList& items) {
  if (items.size() <= 1) return items.value(0);
  return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") +
         items.last();
}

}  // namespace

QString LineWords(int line) {
  return QStringLiteral("line %1 (port %2, bit %3)")
      .arg(line)
      .arg(QChar::fromLatin1(PortOf(line)))
      .arg(BitOf(line));
}

QString KindKey(Kind kind) {
  for (const auto& [k, key] : kKindKeys)
    if (k == kind) return QString::fromLatin1(key);
  return {};
}

bool KindFromKey(const QString& key, Kind& kind) {
  for (const auto& [k, name] : kKindKeys) {
    if (key == QLatin1String(name)) {
      kind = k;
      return true;
    }
  }
  return false;
}

QString SideKey(uint8_t side) {
  QStringList parts;
  for (const auto& [bit, key] : kSideKeys)
    if (side & bit) parts << QString::fromLatin1(key);
  return parts.join(QLatin1Char('|'));
}

uint8_t SideFromKey(const QString& key) {
  uint8_t side = 0;
  for (const QString& part : key.split(QLatin1Char('|'))) {
    uint8_t bit = 0;
    for (const auto& [b, name] : kSideKeys)
      if (part == QLatin1String(name)) bit = b;
    if (bit == 0) return 0;
    side |= bit;
  }
  return side;
}

QString SideWords(uint8_t side) {
  QStringList places;
  if ((side & kUutLine) == kUutLine)
    places << QStringLiteral("the board under test");
  else if (side & kUutOutput)
    places << QStringLiteral("the board under test's output");
  else if (side & kUutInput)
    places << QStringLiteral("the board under test's input");
  if (side & kCable) places << QStringLiteral("the cable");
  if (side & kReference) places << QStringLiteral("the reference board");
  return OrList(places);
}

std::vector<Finding> Diagnose(const Evidence& evidence) {
  (void)evidence;
  return {};
}

}  // namespace diagnosis

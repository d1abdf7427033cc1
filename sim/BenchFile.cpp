// Reading the bench file and the environment the simulated library starts from.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <set>

#include "sim/SimBench.h"

#ifndef TARVEL_DEFAULT_REF_TAG
#define TARVEL_DEFAULT_REF_TAG "5452564C"
#endif

namespace sim {
namespace {

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// A JSON number, or a "0x" hex string, that is a whole number in 0..max.
std::optional<uint64_t> ToNumber(const QJsonValue& v, uint64_t max) {
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (!(d >= 0) || d > static_cast<double>(max) || d != std::floor(d)) return std::nullopt;
    return static_cast<uint64_t>(d);
  }
  if (!v.isString()) return std::nullopt;
  const QString s = v.toString();
  if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) {
    return std::nullopt;
  }
  uint64_t n = 0;
  for (qsizetype i = 2; i < s.size(); ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0) return std::nullopt;
    n = (n << 4) | static_cast<uint64_t>(d);
  }
  if (n > max) return std::nullopt;
  return n;
}

class BenchParser {
 public:
  BenchParser(const std::string& fileName, std::string& error) : file_(fileName), error_(error) {}

  bool Parse(const QByteArray& json, BenchSpec& out) {
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &perr);
    if (perr.error != QJsonParseError::NoError) {
      error_ = file_ + ": invalid JSON at offset " + std::to_string(perr.offset) + ": " +
               perr.errorString().toStdString();
      return false;
    }
    if (!doc.isObject()) return Fail("(top level)", "expected an object");
    const QJsonObject top = doc.object();
    if (!OnlyKnown(top, "", {"cable", "boards"})) return false;

    BenchSpec layout;
    if (!top.contains("boards")) return Fail("boards", "missing");
    if (!top["boards"].isArray()) return Fail("boards", "expected an array");
    const QJsonArray boards = top["boards"].toArray();
    std::set<uint32_t> seen;
    for (qsizetype i = 0; i < boards.size(); ++i) {
      const std::string field = "boards[" + std::to_string(i) + "]";
      BoardSpec board;
      if (!Board(boards[i], field, board)) return false;
      if (!seen.insert(board.slot).second) {
        return Fail(field + ".slot", "slot " + std::to_string(board.slot) + " given twice");
      }
      layout.boards.push_back(std::move(board));
    }

    if (top.contains("cable")) {
      const QJsonValue cable = top["cable"];
      if (!cable.isNull()) {
        if (!cable.isArray() || cable.toArray().size() != 2) {
          return Fail("cable", "expected two slots, e.g. [0, 1], or null");
        }
        uint64_t a = 0, b = 0;
        if (!Number(cable.toArray()[0], "cable[0]", kSlotCount - 1, "expected a slot 0..31", a) ||
            !Number(cable.toArray()[1], "cable[1]", kSlotCount - 1, "expected a slot 0..31", b)) {
          return false;
        }
        if (a == b) return Fail("cable", "expected two different slots");
        layout.cable = std::make_pair(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
      }
    } else if (layout.boards.size() >= 2) {
      layout.cable = std::make_pair(layout.boards[0].slot, layout.boards[1].slot);
    }
    out = std::move(layout);
    return true;
  }

 private:
  bool Fail(const std::string& field, const std::string& message) {
    error_ = file_ + ": " + field + ": " + message;
    return false;
  }

  static std::string Join(const std::string& prefix, const QString& key) {
    return prefix.empty() ? key.toStdString() : prefix + "." + key.toStdString();
  }

  bool OnlyKnown(const QJsonObject& obj, const std::string& prefix,
                 std::initializer_list<const char*> known) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      bool found = false;
      for (const char* k : known) found = found || it.key() == QLatin1String(k);
      if (!found) return Fail(Join(prefix, it.key()), "unknown field");
    }
    return true;
  }

  bool Number(const QJsonValue& v, const std::string& field, uint64_t max, const char* expected,
              uint64_t& out) {
    const auto n = ToNumber(v, max);
    if (!n) return Fail(field, expected);
    out = *n;
    return true;
  }

  // Reads obj[key] into `out` if present; `out` keeps its default otherwise.
  template <typename T>
  bool OptNumber(const QJsonObject& obj, const std::string& prefix, const char* key, uint64_t max,
                 const char* expected, T& out) {
    if (!obj.contains(QLatin1String(key))) return true;
    uint64_t n = 0;
    if (!Number(obj[QLatin1String(key)], prefix + "." + key, max, expected, n)) return false;
    out = static_cast<T>(n);
    return true;
  }
  bool OptBool(const QJsonObject& obj, const std::string& prefix, const char* key, bool& out) {
    if (!obj.contains(QLatin1String(key))) return true;
    const QJsonValue v = obj[QLatin1String(key)];
    if (!v.isBool()) return Fail(prefix + "." + key, "expected true or false");
    out = v.toBool();
    return true;
  }

  bool Board(const QJsonValue& value, const std::string& field, BoardSpec& b) {
    if (!value.isObject()) return Fail(field, "expected an object");
    const QJsonObject o = value.toObject();
    if (!OnlyKnown(o, field,
                   {"slot", "pid", "reference", "eeprom", "fifoBytes", "plugged", "faults"})) {
      return false;
    }
    if (!o.contains("slot")) return Fail(field + ".slot", "missing");
    if (!OptNumber(o, field, "slot", kSlotCount - 1, "expected a slot 0..31", b.slot) ||
        !OptNumber(o, field, "pid", 0xFFFF, "expected a 16-bit product ID", b.pid) ||
        !OptBool(o, field, "reference", b.reference) || !OptBool(o, field, "plugged", b.plugged)) {
      return false;
    }
    if (o.contains("fifoBytes")) {
      uint32_t bytes = 0;
      if (!OptNumber(o, field, "fifoBytes", 0xFFFFFFFE, "expected an even number of bytes",
                     bytes)) {
        return false;
      }
      if (bytes == 0 || bytes % 2 != 0) {
        return Fail(field + ".fifoBytes", "expected an even number of bytes, at least 2");
      }
      b.fifoBytes = bytes;
    }
    if (o.contains("eeprom")) {
      if (b.reference) return Fail(field + ".eeprom", "cannot be given with \"reference\": true");
      const QJsonValue v = o["eeprom"];
      const QString hex = v.toString();
      if (!v.isString() || hex.size() % 2 != 0) {
        return Fail(field + ".eeprom", "expected an even number of hex digits");
      }
      std::vector<uint8_t> bytes;
      for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
          return Fail(field + ".eeprom", "expected an even number of hex digits");
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
      }
      b.eeprom = std::move(bytes);
    }
    if (o.contains("faults")) return FaultsOf(o["faults"], field + ".faults", b.faults);
    return true;
  }

  bool FaultsOf(const QJsonValue& value, const std::string& field, Faults& f) {
    if (!value.isObject()) return Fail(field, "expected an object");
    const QJsonObject o = value.toObject();
    if (!OnlyKnown(o, field,
                   {"stuckHigh", "stuckLow", "open", "streamStuckHigh", "streamStuckLow",
                    "streamStall", "streamDelayMs", "readChunkBytes", "readTimeoutMs", "queryFails",
                    "removeAfterDioCalls", "status"})) {
      return false;
    }
    constexpr const char* k32 = "expected a 32-bit mask";
    constexpr const char* k16 = "expected a 16-bit mask";
    constexpr const char* kCount = "expected a 32-bit number";
    if (!OptNumber(o, field, "stuckHigh", 0xFFFFFFFF, k32, f.stuckHigh) ||
        !OptNumber(o, field, "stuckLow", 0xFFFFFFFF, k32, f.stuckLow) ||
        !OptNumber(o, field, "open", 0xFFFFFFFF, k32, f.open) ||
        !OptNumber(o, field, "streamStuckHigh", 0xFFFF, k16, f.streamStuckHigh) ||
        !OptNumber(o, field, "streamStuckLow", 0xFFFF, k16, f.streamStuckLow) ||
        !OptBool(o, field, "streamStall", f.streamStall) ||
        !OptNumber(o, field, "streamDelayMs", 0xFFFFFFFF, kCount, f.streamDelayMs) ||
        !OptNumber(o, field, "readChunkBytes", 0xFFFFFFFF, kCount, f.readChunkBytes) ||
        !OptNumber(o, field, "readTimeoutMs", 0xFFFFFFFF, kCount, f.readTimeoutMs) ||
        !OptBool(o, field, "queryFails", f.queryFails) ||
        !OptNumber(o, field, "removeAfterDioCalls", 0xFFFFFFFF, kCount, f.removeAfterDioCalls)) {
      return false;
    }
    if (!o.contains("status")) return true;
    const std::string statusField = field + ".status";
    if (!o["status"].isObject()) return Fail(statusField, "expected an object");
    const QJsonObject status = o["status"].toObject();
    for (auto it = status.begin(); it != status.end(); ++it) {
      const std::string name = it.key().toStdString();
      const std::string opField = statusField + "." + name;
      if (!OpFromName(name)) return Fail(opField, "unknown operation");
      uint64_t code = 0;
      if (!Number(it.value(), opField, 0xFFFFFFFF, "expected a 32-bit status", code)) return false;
      f.status[name] = static_cast<uint32_t>(code);
    }
    return true;
  }

  std::string file_;
  std::string& error_;
};

}  // namespace

bool ParseBenchJson(const QByteArray& json, const std::string& fileName, BenchSpec& out,
                    std::string& error) {
  return BenchParser(fileName, error).Parse(json, out);
}

bool LoadBenchFile(const std::string& path, BenchSpec& out, std::string& error) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    error = path + ": cannot read file";
    return false;
  }
  return ParseBenchJson(file.readAll(), path, out, error);
}

bool ParseTag(std::string_view hex, std::array<uint8_t, 4>& out) {
  if (hex.size() != 8) return false;
  std::array<uint8_t, 4> tag{};
  for (size_t i = 0; i < 8; i += 2) {
    const int hi = HexDigit(QChar(hex[i])), lo = HexDigit(QChar(hex[i + 1]));
    if (hi < 0 || lo < 0) return false;
    tag[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  out = tag;
  return true;
}

std::array<uint8_t, 4> DefaultRefTag() {
  std::array<uint8_t, 4> tag = {0x54, 0x52, 0x56, 0x4C};
  ParseTag(TARVEL_DEFAULT_REF_TAG, tag);
  return tag;
}

std::shared_ptr<Bench> MakeBenchFromEnvironment() {
  std::array<uint8_t, 4> tag = DefaultRefTag();
  const char* tagText = std::getenv("PLINTO_SIM_REF_TAG");
  if (tagText && *tagText && !ParseTag(tagText, tag)) {
    std::cerr << "PLINTO_SIM_REF_TAG: expected 8 hex digits, got \"" << tagText
              << "\"; using " TARVEL_DEFAULT_REF_TAG "\n";
  }
  BenchSpec layout = DefaultBench();
  const char* path = std::getenv("PLINTO_SIM_BENCH");
  if (path && *path) {
    std::string error;
    if (!LoadBenchFile(path, layout, error)) {
      std::cerr << error << "; the simulated bench has no boards\n";
      layout = BenchSpec{};
    }
  }
  return std::make_shared<Bench>(layout, tag);
}

}  // namespace sim

// Reading the bench file and the environment the simulated library starts from.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <set>

#include "sim/SimBench.h"

#ifndef TARVEL_DEFAULT_REF_TAG
// Stands in only when the build sets no tag. The text must be 8 hex digits, since DefaultRefTag
// runs it through ParseTag.
#define TARVEL_DEFAULT_REF_TAG "5452564C"
#endif

namespace sim {
namespace {

// Gives -1 for anything but an ASCII hex digit, so callers must test the sign before they shift
// the value into place.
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
    // The range is tested before the cast, because casting a double that does not fit is
    // undefined. Writing the first test as a negation refuses NaN too; 1.5 fails the floor test.
    if (!(d >= 0) || d > static_cast<double>(max) || d != std::floor(d)) return std::nullopt;
    return static_cast<uint64_t>(d);
  }
  if (!v.isString()) return std::nullopt;
  const QString s = v.toString();
  // "0x" and 1 to 16 digits: a bare "0x" is refused, and 16 digits of 4 bits just fill the 64-bit
  // result, so the shifts below lose nothing.
  if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) {
    return std::nullopt;
  }
  uint64_t n = 0;
  for (qsizetype i = 2; i < s.size(); ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0) return std::nullopt;
    // "0x1F" gives 1 and then 1 * 16 + 15 = 31.
    n = (n << 4) | static_cast<uint64_t>(d);
  }
  if (n > max) return std::nullopt;
  return n;
}

// Text for a message: control characters (a NUL among them, which would end the
// message where it stands) become \u escapes, so that the field is named.
std::string Shown(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  auto escape = [&](unsigned c) {
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Past the end this is 0, so a lone 0xC2 as the last byte is copied as it is.
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0u;
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F
      escape(next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Shown(const QString& text) { return Shown(text.toStdString()); }

// Qt's reader keeps the last of two equal keys in an object and says nothing,
// so a fault given first would vanish. This pass looks for such keys in text
// that Qt's reader has accepted. It keeps its own stack of open objects and
// arrays (no recursion, however deep the nesting) and looks at each byte once.
class RepeatedKeyScan {
 public:
  // Holds pointers into `text`, which must therefore outlive the scan.
  explicit RepeatedKeyScan(const QByteArray& text) : p_(text.constData()), end_(p_ + text.size()) {}

  // The field named twice, e.g. "boards[1].faults", or nothing.
  std::optional<std::string> Find() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    // True only where a string would be a member's name: behind '{', and behind ',' in an object.
    // Strings elsewhere are values.
    bool keyNext = false;
    while (p_ < end_) {
      const char c = *p_;
      if (c == '{' || c == '[') {
        levels_.push_back(Level{c == '{', 0, {}, {}});
        keyNext = c == '{';
        ++p_;
      } else if (c == '}' || c == ']') {
        if (levels_.empty()) return std::nullopt;
        // The enclosing level still has its own key or index, so a path built later remains right.
        // No name can follow until the next comma.
        levels_.pop_back();
        keyNext = false;
        ++p_;
      } else if (c == ',') {
        if (levels_.empty()) return std::nullopt;
        Level& top = levels_.back();
        keyNext = top.object;
        // An array starts at index 0 and each comma at its own level moves it on, so behind the
        // first comma of "boards" the scan is in boards[1].
        if (!top.object) ++top.index;
        ++p_;
      } else if (c == '"') {
        ++p_;
        if (!keyNext) {
          // A value is stepped over undecoded. It still has to be read as a string, or a brace or
          // comma inside it would be taken for structure.
          if (!SkipString()) return std::nullopt;
          continue;
        }
        keyNext = false;
        std::optional<QString> key = ReadString();
        if (!key || levels_.empty()) return std::nullopt;
        Level& top = levels_.back();
        top.key = *key;
        if (top.keys.contains(top.key)) return Path();
        top.keys.insert(std::move(*key));
      } else {
        ++p_;  // blank, ':', or a character of a number, true, false or null
      }
    }
    return std::nullopt;
  }

 private:
  struct Level {
    bool object;
    qsizetype index;  // an array's element being read
    QString key;      // an object's member being read
    QSet<QString> keys;
  };

  // Starts behind the opening quote and ends behind the closing one. A backslash takes the next
  // byte with it, so an escaped quote does not end the string; the length test keeps that double
  // step within the text.
  bool SkipString() {
    while (p_ < end_ && *p_ != '"') {
      if (*p_ == '\\' && end_ - p_ < 2) return false;
      p_ += *p_ == '\\' ? 2 : 1;
    }
    if (p_ >= end_) return false;
    ++p_;
    return true;
  }

  // Same start and end as SkipString, but decodes. Plain bytes are gathered in runs and converted
  // together; a run breaks only at a backslash or quote, which are ASCII, so no multi-byte UTF-8
  // character is split.
  std::optional<QString> ReadString() {
    QString out;
    const char* run = p_;
    auto flush = [&] { out += QString::fromUtf8(run, p_ - run); };
    while (p_ < end_ && *p_ != '"') {
      if (*p_ != '\\') {
        ++p_;
        continue;
      }
      flush();
      if (end_ - p_ < 2) return std::nullopt;
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case 'b':
          out += QChar(u'\b');
          break;
        case 'f':
          out += QChar(u'\f');
          break;
        case 'n':
          out += QChar(u'\n');
          break;
        case 'r':
          out += QChar(u'\r');
          break;
        case 't':
          out += QChar(u'\t');
          break;
        case 'u': {
          if (end_ - p_ < 4) return std::nullopt;
          char16_t unit = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = HexDigit(QChar(p_[i]));
            if (d < 0) return std::nullopt;
            unit = static_cast<char16_t>(unit << 4 | d);
          }
          out += QChar(unit);
          p_ += 4;
          break;
        }
        default:
          out += QChar(char16_t(static_cast<unsigned char>(e)));
          break;  // " \ /
      }
      // The next run begins behind the escape; otherwise the escape's raw bytes would be copied
      // too.
      run = p_;
    }
    if (p_ >= end_) return std::nullopt;
    flush();
    ++p_;
    return out;
  }

  // Walks the open levels from the outermost in. An object adds its current key and an array its
  // index: key "boards", index 1, key "faults" give the three parts of boards[1].faults. The dot
  // is left out at the start, so a top-level key stands bare.
  std::string Path() const {
    std::string path;
    for (const Level& level : levels_) {
      if (!level.object) {
        path += '[';
        path += std::to_string(level.index);
        path += ']';
      } else {
        if (!path.empty()) path += ".";
        path += Shown(level.key);
      }
    }
    return path;
  }

  // Next byte to look at; it only moves forward.
  const char* p_;
  const char* end_;
  std::vector<Level> levels_;
};

// Checks a bench file field by field and stops at the first fault. Each check returns false once
// Fail has written the message, so callers just pass the false on.
class BenchParser {
 public:
  // Keeps a reference to the caller's `error`, which must outlive the parser.
  BenchParser(const std::string& fileName, std::string& error)
      : file_(Shown(fileName)), error_(error) {}

  // The order matters: RepeatedKeyScan expects text that Qt's reader has accepted, and the field
  // checks work on an object in which repeated keys have already been merged, so the scan has to
  // come between them.
  bool Parse(const QByteArray& json, BenchSpec& out) {
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &perr);
    if (perr.error != QJsonParseError::NoError) {
      error_ = file_ + ": invalid JSON at offset " + std::to_string(perr.offset) + ": " +
               perr.errorString().toStdString();
      return false;
    }
    if (const auto repeated = RepeatedKeyScan(json).Find()) {
      return Fail(*repeated, "key given twice");
    }
    if (!doc.isObject()) return Fail("(top level)", "expected an object");
    const QJsonObject top = doc.object();
    // Unknown names are refused at every level that has a fixed set of fields, so a mistyped field
    // is reported and not quietly left at its default.
    if (!OnlyKnown(top, "", {"cable", "cableFaults", "boards"})) return false;

    // Filled here and moved to `out` at the very end, so a failed parse leaves the caller's bench
    // as it was.
    BenchSpec layout;
    if (!top.contains("boards")) return Fail("boards", "missing");
    if (!top["boards"].isArray()) return Fail("boards", "expected an array");
    const QJsonArray boards = top["boards"].toArray();
    std::set<uint32_t> seen;
    for (qsizetype i = 0; i < boards.size(); ++i) {
      const std::string field = "boards[" + std::to_string(i) + "]";
      BoardSpec board;
      if (!Board(boards[i], field, board)) return false;
      // insert reports false when the slot is already in the set, which makes a slot number unique
      // within the file.
      if (!seen.insert(board.slot).second) {
        return Fail(field + ".slot", "slot " + std::to_string(board.slot) + " given twice");
      }
      layout.boards.push_back(std::move(board));
    }

    if (top.contains("cable")) {
      const QJsonValue cable = top["cable"];
      // A null is not the same as a missing field: it leaves layout.cable as BenchSpec sets it,
      // while a missing one joins the first two boards below.
      if (!cable.isNull()) {
        if (!cable.isArray() || cable.toArray().size() != 2) {
          return Fail("cable", "expected two slots, e.g. [0, 1], or null");
        }
        uint64_t a = 0, b = 0;
        // The slots are checked for range here and for being different below, but not against the
        // boards listed.
        if (!Number(cable.toArray()[0], "cable[0]", kSlotCount - 1, "expected a slot 0..31", a) ||
            !Number(cable.toArray()[1], "cable[1]", kSlotCount - 1, "expected a slot 0..31", b)) {
          return false;
        }
        if (a == b) return Fail("cable", "expected two different slots");
        layout.cable = std::make_pair(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
      }
    } else if (layout.boards.size() >= 2) {
      // First two in the file's order, not by slot number: boards listed with slots 5 and 2 are
      // joined as 5 and 2.
      layout.cable = std::make_pair(layout.boards[0].slot, layout.boards[1].slot);
    }
    if (top.contains("cableFaults") && !CableFaultsOf(top["cableFaults"], layout.cableFaults))
      return false;
    out = std::move(layout);
    return true;
  }

 private:
  // Returns false in every case so that a check can end with "return Fail(...)". A message reads
  // file, field, reason, as in "bench.json: boards[1].slot: missing".
  bool Fail(const std::string& field, const std::string& message) {
    error_ = file_ + ": " + field + ": " + message;
    return false;
  }

  // The key comes from the file and goes through Shown; the prefix was built by the parser and is
  // already fit to show.
  static std::string Join(const std::string& prefix, const QString& key) {
    return prefix.empty() ? Shown(key) : prefix + "." + Shown(key);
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

  // `expected` is the whole reason shown to the user, and serves for a wrong type, a fraction and
  // a value out of range alike. `out` is written only on success.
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
    // Only a missing key keeps the default. A key given as null is present and fails as not being
    // a number.
    if (!obj.contains(QLatin1String(key))) return true;
    uint64_t n = 0;
    if (!Number(obj[QLatin1String(key)], prefix + "." + key, max, expected, n)) return false;
    // `max` must fit T, or this cast would cut the value; the callers choose it by the field's
    // width.
    out = static_cast<T>(n);
    return true;
  }
  bool OptBool(const QJsonObject& obj, const std::string& prefix, const char* key, bool& out) {
    if (!obj.contains(QLatin1String(key))) return true;
    const QJsonValue v = obj[QLatin1String(key)];
    // Numbers are not taken for booleans: 0 and 1 are refused.
    if (!v.isBool()) return Fail(prefix + "." + key, "expected true or false");
    out = v.toBool();
    return true;
  }

  // Writes into `b` as it goes, so after a failure `b` may be half filled; Parse then drops it
  // with its local layout. The slot is the one field a board must have.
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
      const std::string expected =
          "expected an even number of bytes, 2 to " + std::to_string(kMaxSimBytes);
      // Read into a local first, because the range test admits 0 and odd numbers: 5 passes it and
      // is refused on the next line. The FIFO is counted in 16-bit words, so half a word has no
      // meaning.
      uint32_t bytes = 0;
      if (!OptNumber(o, field, "fifoBytes", kMaxSimBytes, expected.c_str(), bytes)) return false;
      if (bytes == 0 || bytes % 2 != 0) return Fail(field + ".fifoBytes", expected);
      b.fifoBytes = bytes;
    }
    if (o.contains("eeprom")) {
      if (b.reference) return Fail(field + ".eeprom", "cannot be given with \"reference\": true");
      const QJsonValue v = o["eeprom"];
      const QString hex = v.toString();
      // toString does not fail on a value of another type, hence the separate isString test. The
      // even length also lets the loop below read hex[i + 1] without passing the end.
      if (!v.isString() || hex.size() % 2 != 0) {
        return Fail(field + ".eeprom", "expected an even number of hex digits");
      }
      std::vector<uint8_t> bytes;
      for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
          return Fail(field + ".eeprom", "expected an even number of hex digits");
        // Two digits make a byte, high half first: "5A" gives 5 * 16 + 10 = 90.
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
      }
      b.eeprom = std::move(bytes);
    }
    if (o.contains("faults")) return FaultsOf(o["faults"], field + ".faults", b.faults);
    return true;
  }

  // [{"lines": [3, 4], "wired": "and"}, ...]
  bool ShortsOf(const QJsonValue& value, const std::string& field, std::vector<Short>& out) {
    // Shorts are appended as they are read, so those ahead of a faulty entry are already in `out`
    // when this fails. The same reader serves the boards' faults and the cable's.
    if (!value.isArray()) return Fail(field, "expected an array");
    const QJsonArray shorts = value.toArray();
    for (qsizetype i = 0; i < shorts.size(); ++i) {
      const std::string item = field + "[" + std::to_string(i) + "]";
      if (!shorts[i].isObject()) return Fail(item, "expected an object");
      const QJsonObject o = shorts[i].toObject();
      if (!OnlyKnown(o, item, {"lines", "wired"})) return false;
      // Looking up a missing key gives an undefined value, which is no array, so missing and
      // malformed "lines" end in the same message.
      const QJsonValue lines = o["lines"];
      constexpr const char* kLines = "expected two different lines 0..31, e.g. [3, 4]";
      if (!lines.isArray() || lines.toArray().size() != 2) return Fail(item + ".lines", kLines);
      uint64_t a = 0, b = 0;
      if (!Number(lines.toArray()[0], item + ".lines", 31, kLines, a) ||
          !Number(lines.toArray()[1], item + ".lines", 31, kLines, b))
        return false;
      if (a == b) return Fail(item + ".lines", kLines);
      // A missing or non-string "wired" matches neither word and is refused: the kind of short has
      // no default.
      const QString wired = o["wired"].toString();
      if (wired != QLatin1String("and") && wired != QLatin1String("or"))
        return Fail(item + ".wired", "expected \"and\" or \"or\"");
      // Both lines are at most 31 by now, so the narrowing loses nothing.
      out.push_back({static_cast<uint8_t>(a), static_cast<uint8_t>(b), wired == "or"});
    }
    return true;
  }

  bool CableFaultsOf(const QJsonValue& value, CableFaults& f) {
    const std::string field = "cableFaults";
    if (!value.isObject()) return Fail(field, "expected an object");
    const QJsonObject o = value.toObject();
    if (!OnlyKnown(o, field, {"open", "shorts"}) ||
        !OptNumber(o, field, "open", 0xFFFFFFFF, "expected a 32-bit mask", f.open))
      return false;
    return !o.contains("shorts") || ShortsOf(o["shorts"], field + ".shorts", f.shorts);
  }

  // Every fault is optional and keeps its default in `f` when not given. Masks may be JSON numbers
  // or hex strings, as ToNumber takes both.
  bool FaultsOf(const QJsonValue& value, const std::string& field, Faults& f) {
    if (!value.isObject()) return Fail(field, "expected an object");
    const QJsonObject o = value.toObject();
    if (!OnlyKnown(
            o, field,
            {"stuckHigh", "stuckLow", "open", "inputStuckHigh", "inputStuckLow", "outputOpen",
             "shorts", "intermittent", "intermittentPercent", "intermittentSeed", "streamStuckHigh",
             "streamStuckLow", "streamStall", "streamDelayMs", "readChunkBytes", "readTimeoutMs",
             "queryFails", "removeAfterDioCalls", "status"})) {
      return false;
    }
    if (o.contains("shorts") && !ShortsOf(o["shorts"], field + ".shorts", f.shorts)) return false;
    constexpr const char* k32 = "expected a 32-bit mask";
    constexpr const char* k16 = "expected a 16-bit mask";
    constexpr const char* kCount = "expected a 32-bit number";
    const std::string kTime = "expected 0 to " + std::to_string(kMaxSimDelayMs) + " ms";
    const std::string kBytes = "expected 0 to " + std::to_string(kMaxSimBytes) + " bytes";
    // The chain stops at the first bad field, so the message names that one. Limits follow the
    // width of what is forced: 32 bits for the lines, 16 for a streamed word. Masks that overlap,
    // such as one line stuck both high and low, are accepted here.
    if (!OptNumber(o, field, "stuckHigh", 0xFFFFFFFF, k32, f.stuckHigh) ||
        !OptNumber(o, field, "stuckLow", 0xFFFFFFFF, k32, f.stuckLow) ||
        !OptNumber(o, field, "open", 0xFFFFFFFF, k32, f.open) ||
        !OptNumber(o, field, "inputStuckHigh", 0xFFFFFFFF, k32, f.inputStuckHigh) ||
        !OptNumber(o, field, "inputStuckLow", 0xFFFFFFFF, k32, f.inputStuckLow) ||
        !OptNumber(o, field, "outputOpen", 0xFFFFFFFF, k32, f.outputOpen) ||
        !OptNumber(o, field, "intermittent", 0xFFFFFFFF, k32, f.intermittent) ||
        !OptNumber(o, field, "intermittentPercent", 100, "expected 0 to 100 percent",
                   f.intermittentPercent) ||
        !OptNumber(o, field, "intermittentSeed", 0xFFFFFFFF, kCount, f.intermittentSeed) ||
        !OptNumber(o, field, "streamStuckHigh", 0xFFFF, k16, f.streamStuckHigh) ||
        !OptNumber(o, field, "streamStuckLow", 0xFFFF, k16, f.streamStuckLow) ||
        !OptBool(o, field, "streamStall", f.streamStall) ||
        !OptNumber(o, field, "streamDelayMs", kMaxSimDelayMs, kTime.c_str(), f.streamDelayMs) ||
        !OptNumber(o, field, "readChunkBytes", kMaxSimBytes, kBytes.c_str(), f.readChunkBytes) ||
        !OptNumber(o, field, "readTimeoutMs", kMaxSimDelayMs, kTime.c_str(), f.readTimeoutMs) ||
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
      const std::string opField = statusField + "." + Shown(name);
      // The lookup serves only to check the name; the code is stored under the text itself.
      if (!OpFromName(name)) return Fail(opField, "unknown operation");
      uint64_t code = 0;
      if (!Number(it.value(), opField, 0xFFFFFFFF, "expected a 32-bit status", code)) return false;
      // Stored under the plain key, since the form made by Shown is for messages only.
      f.status[name] = static_cast<uint32_t>(code);
    }
    return true;
  }

  std::string file_;
  std::string& error_;
};

}  // namespace

// On failure `out` is untouched and `error` names the file, the place and the reason; on success
// `error` is not written.
bool ParseBenchJson(const QByteArray& json, const std::string& fileName, BenchSpec& out,
                    std::string& error) {
  return BenchParser(fileName, error).Parse(json, out);
}

// Checks the path, opens it, checks what was opened, reads it all and hands the bytes to
// ParseBenchJson. `out` changes only if every step succeeds.
bool LoadBenchFile(const std::string& path, BenchSpec& out, std::string& error) {
  const auto fail = [&](const std::string& why) {
    error = Shown(path) + ": " + why;
    return false;
  };
  // Reads errno, so it must be called straight after the call that failed, before anything else
  // can change it.
  const auto cannotRead = [&] { return fail("cannot read file: " + std::string(strerror(errno))); };
  const auto refused = [&](const struct stat& st) -> std::optional<std::string> {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size > kMaxBenchFileBytes) return "larger than 64 MB";
    return std::nullopt;
  };
  // A device may never end and a pipe may never answer: neither is opened.
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) return cannotRead();
  if (const auto why = refused(st)) return fail(*why);
  // The name may have become a pipe since; opening without waiting for a writer
  // and looking again at what was opened settles it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannotRead();
  // Closes the descriptor on every return below, the early ones included. It is set up only once
  // open has succeeded.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return cannotRead();
  if (const auto why = refused(st)) return fail(*why);

  // The size is a first guess, and the bytes are not initialised: only the first `size` of them
  // hold data, and truncate cuts off the rest before parsing.
  QByteArray json(st.st_size, Qt::Uninitialized);
  qsizetype size = 0;
  for (;;) {
    // A file that grows while it is read is read to the limit and one byte more.
    if (size == json.size()) {
      if (size > kMaxBenchFileBytes) return fail("larger than 64 MB");
      // Also keeps read from being asked for 0 bytes, whose answer of 0 would look like the end of
      // the file. For a file of 100 bytes the buffer is full after 100, grows to 65636, and the
      // next read returns 0 and ends the loop.
      json.resize(std::min<qsizetype>(size + 65536, kMaxBenchFileBytes + 1));
    }
    const ssize_t n = ::read(fd, json.data() + size, static_cast<size_t>(json.size() - size));
    // A signal came before any byte was read; nothing is lost, so the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannotRead();
    if (n == 0) break;
    // A read may return less than was asked for, so the loop goes on until one returns 0.
    size += n;
  }
  json.truncate(size);
  return ParseBenchJson(json, path, out, error);
}

// Takes exactly 8 hex digits, without "0x". `out` is written only when all of them are good; both
// callers below rely on this to keep their earlier tag.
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

// The bytes set here remain if the build's tag text is not 8 hex digits.
std::array<uint8_t, 4> DefaultRefTag() {
  std::array<uint8_t, 4> tag = {0x54, 0x52, 0x56, 0x4C};
  ParseTag(TARVEL_DEFAULT_REF_TAG, tag);
  return tag;
}

// An unset variable and an empty one are treated alike: the default tag, the default bench. Bad
// settings are reported on stderr, and a bench is returned all the same.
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
      // LoadBenchFile leaves `layout` alone when it fails, so without this the default boards
      // would still be there, against what the message says.
      layout = BenchSpec{};
    }
  }
  return std::make_shared<Bench>(layout, tag);
}

}  // namespace sim

#pragma once
// From a run's evidence to findings in plain words: which line, what it does,
// where the evidence points, and how much evidence there is. Never more certain
// than the patterns allow: when they cannot tell two places apart, a finding
// names both. The window, the report, the record and the line's dashboard all
// show these same findings.
#include <QString>
#include <cstdint>
#include <vector>

#include "diagnosis/Evidence.h"

namespace diagnosis {

// What a line (or a board) did.
enum class Kind : uint8_t {
  StaysLow,        // reads low whatever is driven (held low)
  StaysHigh,       // reads high whatever is driven (held high, or open: an open line floats high)
  Inverted,        // reads the inverse of what is driven, at every pattern
  NotFollowing,    // does not follow its driver, in a way that is none of the others (or too
                   // few patterns ran to tell why)
  ShortAnd,        // follows `otherLine` where either is low: a short, wired-AND
  ShortOr,         // follows `otherLine` where either is high: a short, wired-OR
  Intermittent,    // fails on some patterns only
  StreamMismatch,  // no line: streamed words arrived changed
  LockUp,          // no line: a streaming thread locked up on a board
  Removed,         // no line: the library reported a board removed
};

// Where the evidence points: a set of places, every one of which could explain
// what was seen. One place: the evidence singles it out; more: it cannot tell
// them apart, and the finding names them all.
enum Side : uint8_t {
  kUutOutput = 1,                     // the board under test's driver of the line
  kUutInput = 2,                      // the board under test's input of the line
  kReference = 4,                     // the reference board (its driver, input or connector)
  kCable = 8,                         // the cable between the two boards
  kUutLine = kUutOutput | kUutInput,  // the board under test's connector: both ways
  kWholeLine = kUutLine | kReference | kCable,
};

constexpr int kNoLine = -1;

struct Finding {
  int line = kNoLine;       // 0..31, or kNoLine for a lock-up, a removal or a streaming test
  int otherLine = kNoLine;  // the other line of a short (ShortAnd, ShortOr), else kNoLine
  Kind kind = Kind::NotFollowing;
  uint8_t side = 0;  // Side bits, never 0
  int test = -1;     // the streaming test (0..3) of a StreamMismatch or LockUp, else -1
  // The evidence in numbers: `failed` of `of` patterns (Slow DIO) or words (streaming).
  // A lock-up or a removal has 0 of 0.
  int failed = 0;
  int of = 0;
  // The evidence in words, e.g. "in 160 of 320 patterns".
  QString evidence;
  // The whole finding as one plain sentence for the operator and the technician, e.g.
  // "Line 3 (port A, bit 3) reads low whatever is driven, both ways: the board under
  // test, the cable or the reference board."
  QString sentence;
};

// The findings of a run, lines in ascending order (a short once, at its lower line),
// then streaming tests, lock-ups and removals. Empty for a run whose evidence
// shows nothing wrong. What the boards saw from the step in which a board was
// reported removed on (and in the step before it, which it may have left
// half-way) is no evidence: the run's finding is the removal.
std::vector<Finding> Diagnose(const Evidence& evidence);

// Line 0..31 -> 'A'..'D' and 0..7.
inline char PortOf(int line) { return static_cast<char>('A' + line / 8); }
inline int BitOf(int line) { return line % 8; }
// "line 3 (port A, bit 3)"
QString LineWords(int line);

// Stable keys for records, exports and the dashboard: "stays-low", "stays-high",
// "inverted", "not-following", "short-and", "short-or", "intermittent",
// "stream-mismatch", "lock-up", "removed". KindFromKey gives false for an
// unknown key.
QString KindKey(Kind kind);
bool KindFromKey(const QString& key, Kind& kind);
// Stable key of a side set: the places joined by '|' in this order:
// "uut-output", "uut-input", "reference", "cable"; e.g. "uut-output|reference".
// SideFromKey gives 0 for an unknown or empty key.
QString SideKey(uint8_t side);
uint8_t SideFromKey(const QString& key);
// The side set in words: "the board under test's output or the reference board",
// "the board under test, the cable or the reference board".
QString SideWords(uint8_t side);

}  // namespace diagnosis

#pragma once
// The fixture alarm: when the same line, or the same streaming test, fails on
// K boards in a row, the fault is more likely the cable or the reference board
// (used for every board) than the boards themselves. A plain decision over
// what the last boards failed on; the station applies it.
#include <QString>
#include <optional>
#include <set>
#include <vector>

#include "records/RunRecord.h"

// What one run left for the alarm.
struct BoardFailures {
  QString serial;       // empty: unknown, so the run counts as a board of its own
  std::set<int> lines;  // static I/O lines 0..31 that the findings name
  std::set<int> tests;  // streaming tests 0..3 marked FAIL
};

struct FixtureAlarm {
  enum class Kind { Line, Test } kind = Kind::Line;
  int number = 0;  // the line or the test
  int boards = 0;  // K
};

// The default K, and the most --fixture-alarm takes.
constexpr int DefaultFixtureAlarmBoards = 3;
constexpr int MaxFixtureAlarmBoards = 1000;

// The lines of the run's findings (both lines of a short) and its failed
// streaming tests.
BoardFailures FailuresOf(const RunRecord& record);

// The alarm after the last run of `history` (oldest first), if the last `k`
// boards all failed on one line or one streaming test; none when `k` is 0. A
// board run again at once (the same serial twice in a row) counts once, by its
// latest run. Lines are named before tests, lower numbers first.
std::optional<FixtureAlarm> FixtureAlarmAfter(const std::vector<BoardFailures>& history, int k);

// "Line 3 failed on the last 3 boards: check the cable and the reference board
// before you fail more boards."
QString FixtureAlarmText(const FixtureAlarm& alarm);

#pragma once
// The fixture alarm: when the same line, or the same streaming test, fails on
// K boards in a row, the fault is more likely the cable or the reference board
// (used for every board) than the boards themselves. A plain decision over
// what the last boards failed on; the station applies it.
#include <QDateTime>
#include <QString>
#include <functional>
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

// The row of boards the alarm counts, kept in a small file of the station's
// data folder so that it outlives one start of the station: a line controller
// that starts the station once for each board still gets the alarm. Each
// change reads the file, changes it and writes it whole, under a lock file,
// so two stations started at once do not lose each other's boards. A missing
// file is an empty row; a damaged one is said once on stderr and counted
// afresh. With an empty path the row is kept in memory only.
class FixtureAlarmRow {
 public:
  struct State {
    std::vector<BoardFailures> boards;  // the latest boards, one entry each, oldest first
    QString acknowledged;               // an acknowledged alarm, for the next run's record
    QDateTime acknowledgedAt;
  };

  explicit FixtureAlarmRow(QString path) : path_(std::move(path)) {}
  // $XDG_DATA_HOME/tarvel-station/fixture-alarm-HASH.json: one row per station name.
  static QString PathFor(const QString& station);

  // The row as `change` leaves it (nothing changed and nothing written when it
  // is empty).
  State Update(const std::function<void(State&)>& change = {});
  const QString& Path() const { return path_; }

 private:
  bool Read(State& state);
  bool Write(const State& state);
  void Tell(const QString& problem);

  QString path_;
  State memory_;  // the row when the file cannot be used
  bool told_ = false;
};

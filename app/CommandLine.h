#pragma once
// The station's command line. Without arguments the station is the window
// bound to the device library; everything else is opt-in.
#include <optional>
#include <string>
#include <vector>

#include "app/FixtureAlarm.h"
#include "app/OperatorOptions.h"
#include "app/PlantOptions.h"
#include "app/RecordOptions.h"
#include "log/DetailLogRuns.h"

struct StationOptions {
  bool simulate = false;
  std::string benchFile;              // empty: the default bench
  std::string deviceLibrary;          // empty: the platform's default library
  std::optional<std::string> refTag;  // eight hex digits, checked
  bool headless = false;
  std::optional<std::vector<int>> sequence;  // tests for "execute order", in order
  std::optional<int> single;                 // the test a single run runs
  std::optional<int> clock;                  // track bar position, MHz
  bool lockPlan = false;      // the window's lists, clock and FIFO buttons are not the operator's
  std::optional<int> repeat;  // headless: runs, one after the other
  std::string detailLog;
  int detailLogLines = DefaultDetailLogLines;  // the detail log's last lines kept; 0: every line
  std::string screenshot;
  std::string report;  // headless: the run's PDF report
  int fixtureAlarm =
      DefaultFixtureAlarmBoards;  // boards in a row failing on one line or test; 0: off
  RecordOptions records;
  OperatorOptions operators;
  PlantOptions plant;
  bool help = false;
  bool version = false;
};

constexpr int ExitUsage = 64;
constexpr int ExitBenchFile = 65;
constexpr int ExitLibrary = 3;
// Headless: the route check refused the board; no run took place.
constexpr int ExitRefused = 4;
// Headless: the run took place but a file asked for (--detail-log, --screenshot)
// could not be written.
constexpr int ExitOutputFile = 73;
// The standard output could not take all that was printed (a full disk,
// /dev/full, a closed descriptor).
constexpr int ExitOutput = 74;
// The most runs --repeat takes: a week of runs at a fifth of a second each.
constexpr int MaxRepeat = 3'000'000;
// The most lines --detail-log-lines keeps: some 400 MB of the station's memory.
constexpr int MaxDetailLogLines = 100'000'000;

// On a usage error returns nothing and says why in one line in `error`.
std::optional<StationOptions> ParseCommandLine(const std::vector<std::string>& args,
                                               std::string& error);
// The two halves of ParseCommandLine, which the settings files share: each
// option's own value taken into `o` (a later option overrides an earlier one),
// then what must hold for the options together. Each error begins with the
// option it concerns ("--clock: ...", "--serial needs ..."), or says none.
// `given`, when asked for, lists the options taken, in their order.
bool ParseOptionWords(const std::vector<std::string>& args, StationOptions& o, std::string& error,
                      std::vector<std::string>* given = nullptr);
bool CheckStationOptions(const StationOptions& o, std::string& error);
// One line per option.
std::string UsageText();

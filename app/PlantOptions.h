#pragma once
// The plant's systems around each board: a route check that may refuse a
// board before it is touched (a command of the plant's MES, or the station's
// own rules on its records), and a result hook that is handed every record.
// These options come only from the system's settings file or the command
// line: an operator, who may write the user's file, cannot change them.
// Qt Core only: the command line's fuzz target reads them.
#include <string>
#include <vector>

#include "app/RecordOptions.h"

struct PlantOptions {
  // The program (an absolute path, checked) and its arguments; empty: none.
  std::vector<std::string> routeCheck;
  int routeCheckTimeoutS = 5;
  // A route check that could not answer (no answer in time, could not start,
  // killed, records that could not be read): true lets the run go on.
  bool routeCheckFailOpen = false;
  bool refusePassed = false;  // refuse a serial that has passed already
  int maxAttempts = 0;        // refuse a serial with this many runs already; 0: no limit
  std::vector<std::string> resultHook;
  int resultHookTimeoutS = 30;

  bool ChecksRoute() const { return !routeCheck.empty() || refusePassed || maxAttempts > 0; }
};

constexpr int MaxRouteCheckTimeoutS = 600;
constexpr int MaxResultHookTimeoutS = 3600;
constexpr int MaxAttemptsLimit = 1000;

// A command's value split into words: blanks separate them, double quotes
// group them, and inside quotes a backslash keeps a following '"' or '\'.
// Nothing else is special: no variables, no patterns, no shell. False with
// `error` on an unclosed quote or an empty command. It reads the words of
// platform::JoinCommandWords (platform/CommandWords.h) back as they were.
bool SplitCommandWords(const std::string& value, std::vector<std::string>& words,
                       std::string& error);
// Why the program at `path` may not be run for the plant: not an absolute
// path, not a regular executable file, or a file or folder that another user
// could change. Empty when it may.
std::string PlantProgramRefused(const std::string& path);

// Takes the option at args[i] (and its value) when it is one of these.
OptionMatch ParsePlantOption(const std::vector<std::string>& args, size_t& i, PlantOptions& out,
                             std::string& error);
// What holds only for the options together: the route's rules need the
// board's serial and the records, the hook needs the records.
bool CheckPlantOptions(const PlantOptions& o, const RecordOptions& records, bool headless,
                       std::string& error);
std::string PlantOptionsUsage();

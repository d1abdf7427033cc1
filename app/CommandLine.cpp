#include "app/CommandLine.h"

#include <set>

#include "app/FixtureAlarm.h"
#include "board/Detection.h"

namespace {

std::optional<int> ParseInt(const std::string& text, int low, int high) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<int> ParseCount(const std::string& text, int high) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > high) return std::nullopt;
  return value;
}

std::optional<std::vector<int>> ParseSequence(const std::string& text, std::string& error) {
  std::vector<int> tests;
  if (text.empty()) return tests;
  std::set<int> seen;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma == std::string::npos ? comma : comma - from);
    const std::optional<int> n = ParseInt(item, 0, 3);
    if (!n) {
      error = "--sequence: \"" + item + "\" is not a test number 0 to 3";
      return std::nullopt;
    }
    if (!seen.insert(*n).second) {
      error = "--sequence: test " + item + " is listed twice";
      return std::nullopt;
    }
    tests.push_back(*n);
    if (comma == std::string::npos) return tests;
    from = comma + 1;
  }
}

}  // namespace

std::string UsageText() {
  // Laid out as help2man reads it: the manual page is made from this text.
  return "Usage: tarvel-station [OPTION]...\n"
         "  or:  tarvel-station --headless (--sequence LIST | --single N) [OPTION]...\n"
         "  or:  tarvel-station records (list | show ID | report ID | export | yield) "
         "[ARGUMENT]...\n"
         "  or:  tarvel-station dashboard [--records PATH|URL] [--listen HOST:PORT] [OPTION]...\n"
         "Tests a TARVEL USB digital-I/O board against the reference board, in its window or\n"
         "headless. Without options: the window, on the boards that libplinto.so finds.\n"
         "Every run is recorded in a database; the records commands and the dashboard read\n"
         "the records.\n"
         "\n"
         "Options:\n"
         "  --simulate [BENCH.json]  run on the simulated bench (the default bench without a "
         "file)\n"
         "  --device-library PATH    bind to this device library instead of libplinto.so\n"
         "  --ref-tag HHHHHHHH       EEPROM tag of the reference boards, eight hex digits\n"
         "  --headless               run without a window and report the run on stdout\n"
         "  --sequence LIST          headless: run the listed tests, e.g. 2,0 (may be empty)\n"
         "  --single N               headless: run test N (0 to 3) alone\n"
         "  --clock MHZ              headless: stream clock 1 to 40 MHz before the run\n"
         "  --repeat N               headless: run N times in one process, each run a click\n"
         "                           after the last ended; print \"Run K of N\" and its result\n"
         "                           log for each, then \"N runs: P passed, F failed\"\n"
         "  --detail-log FILE        headless: write the detail log to FILE\n"
         "  --screenshot FILE.png    headless: save a picture of the window after the run\n"
         "  --report FILE.pdf        headless: write the PDF report of the (last) run\n"
         "  --fixture-alarm K        warn when one line or streaming test failed on K boards\n"
         "                           in a row (default 3; 0 turns the alarm off)\n" +
         RecordOptionsUsage() +
         "  --help                   print this help\n"
         "  --version                print the station's version\n"
         "\n" +
         RecordsCommandsHelp() + DashboardCommandHelp() +
         "\n"
         "Exit status:\n"
         "  0   the run passed (headless; with --repeat, every run passed), or the window was\n"
         "      closed\n"
         "  1   the run failed (headless)\n"
         "  2   no run took place: a board was missing (headless)\n"
         "  3   the device library cannot be loaded or lacks an entry point\n"
         "  64  usage error\n"
         "  65  the bench file cannot be read or is not a valid bench\n"
         "  66  records show: no such record\n"
         "  69  records commands: the records database is unavailable; dashboard: the address\n"
         "      to listen on cannot be taken\n"
         "  73  a file asked for (--detail-log, --screenshot, --report, records export\n"
         "      --output, records report) was not written, or a run's record could be\n"
         "      neither journaled nor stored (headless)\n"
         "  74  the standard output could not be written in full (headless, records commands)\n"
         "  129, 130, 143\n"
         "      stopped by SIGHUP, SIGINT or SIGTERM: a run in progress was ended as closing\n"
         "      the window ends it (boards tristated, record kept, files written)\n";
}

std::optional<StationOptions> ParseCommandLine(const std::vector<std::string>& args,
                                               std::string& error) {
  StationOptions o;
  bool deviceLibraryGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--simulate") {
      o.simulate = true;
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        o.benchFile = args[++i];
        // An empty name is an unset variable in a script, not the default bench.
        if (o.benchFile.empty()) {
          error = "--simulate: the bench file name is empty";
          return std::nullopt;
        }
      }
    } else if (arg == "--device-library") {
      if (!value(o.deviceLibrary)) return std::nullopt;
      deviceLibraryGiven = true;
    } else if (arg == "--ref-tag") {
      if (!value(v)) return std::nullopt;
      if (!ParseRefTag(v)) {
        error = "--ref-tag: \"" + v + "\" is not a tag of eight hex digits, such as 5452564C";
        return std::nullopt;
      }
      o.refTag = v;
    } else if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--sequence") {
      if (!value(v)) return std::nullopt;
      o.sequence = ParseSequence(v, error);
      if (!o.sequence) return std::nullopt;
    } else if (arg == "--single") {
      if (!value(v)) return std::nullopt;
      o.single = ParseInt(v, 0, 3);
      if (!o.single) {
        error = "--single: \"" + v + "\" is not a test number 0 to 3";
        return std::nullopt;
      }
    } else if (arg == "--clock") {
      if (!value(v)) return std::nullopt;
      o.clock = ParseInt(v, 1, 40);
      if (!o.clock) {
        error = "--clock: \"" + v + "\" is not a clock of 1 to 40 MHz";
        return std::nullopt;
      }
    } else if (arg == "--repeat") {
      if (!value(v)) return std::nullopt;
      o.repeat = ParseCount(v, MaxRepeat);
      if (!o.repeat) {
        error = "--repeat: \"" + v + "\" is not a number of runs 1 to " + std::to_string(MaxRepeat);
        return std::nullopt;
      }
    } else if (arg == "--fixture-alarm") {
      if (!value(v)) return std::nullopt;
      const std::optional<int> k = v == "0" ? 0 : ParseCount(v, MaxFixtureAlarmBoards);
      if (!k) {
        error = "--fixture-alarm: \"" + v + "\" is not a number of boards 0 to " +
                std::to_string(MaxFixtureAlarmBoards);
        return std::nullopt;
      }
      o.fixtureAlarm = *k;
    } else if (arg == "--detail-log" || arg == "--screenshot" || arg == "--report") {
      std::string& file = arg == "--detail-log"   ? o.detailLog
                          : arg == "--screenshot" ? o.screenshot
                                                  : o.report;
      if (!value(file)) return std::nullopt;
      // An empty name would write nothing and still report success.
      if (file.empty()) {
        error = arg + ": the file name is empty";
        return std::nullopt;
      }
    } else if (arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (const OptionMatch m = ParseRecordOption(args, i, o.records, error);
               m != OptionMatch::No) {
      if (m == OptionMatch::Error) return std::nullopt;
    } else {
      error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  if (o.help || o.version) return o;
  if (o.simulate && deviceLibraryGiven) {
    error = "--simulate and --device-library exclude each other";
    return std::nullopt;
  }
  if (o.headless && o.sequence.has_value() == o.single.has_value()) {
    error = "--headless needs exactly one of --sequence and --single";
    return std::nullopt;
  }
  if (!o.headless && (o.sequence || o.single || o.clock || o.repeat || !o.detailLog.empty() ||
                      !o.screenshot.empty() || !o.report.empty())) {
    error =
        "--sequence, --single, --clock, --repeat, --detail-log, --screenshot and --report need "
        "--headless";
    return std::nullopt;
  }
  if (!CheckRecordOptions(o.records, o.headless, error)) return std::nullopt;
  return o;
}

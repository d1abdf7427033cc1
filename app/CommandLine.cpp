/*
 * Turns command-line words into a StationOptions and holds the usage text. ParseCommandLine runs
 * two steps in a fixed order: ParseOptionWords takes each option's own value, and only if that
 * succeeds does CheckStationOptions test how the options go together. The number parsers at the
 * top return nothing for a bad value and leave the wording of the error to their caller, while
 * ParseSequence words its own. A word that is none of the options handled here is offered in turn
 * to the record, operator and plant parsers. All results travel through the arguments; no state is
 * kept between calls.
 */
#include "app/CommandLine.h"

#include <set>

#include "app/FixtureAlarm.h"
#include "board/Detection.h"
#include "board/StationFacts.h"

namespace {

// The usage text names the tests and the clock range in words; the station's
// facts must still read so.
static_assert(TestCount == 4, "the usage text says test N (0 to 3)");
// The error messages build their ranges from the constants, but the usage text has them typed in.
// A changed constant therefore stops the build here until the text is edited too.
static_assert(MinClockMHz == 1 && MaxClockMHz == 40, "the usage text says 1 to 40 MHz");

// "a test number 0 to 3"
std::string TestNumberWords() { return "a test number 0 to " + std::to_string(TestCount - 1); }
// "a clock of 1 to 40 MHz"
std::string ClockWords() {
  return "a clock of " + std::to_string(MinClockMHz) + " to " + std::to_string(MaxClockMHz) +
         " MHz";
}

// Takes one to three decimal digits and nothing else: no sign, no space. The length limit keeps
// the value at 999 or less, so the sum cannot overflow before the range is checked. Leading zeros
// count towards the length: "007" reads as 7, "0007" is refused.
std::optional<int> ParseInt(const std::string& text, int low, int high) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "40" the value goes from 0 to 4, then to 4 * 10 + 0 = 40.
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The same digits-only reading for larger numbers. Nine digits give at most 999,999,999, which a
// 32-bit int holds; a tenth could overflow it. The range starts at 1, so a caller that allows zero
// has to test for the text "0" itself, and "00" is refused even there.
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

// Reads a comma-separated list and keeps its order. An empty text is a valid, empty list, which
// differs from the empty optional returned on an error. For "2,0" the first comma is at 1, so the
// item is "2" and the next search starts at 2; no comma follows, so "0" is the last item and the
// result is {2, 0}.
std::optional<std::vector<int>> ParseSequence(const std::string& text, std::string& error) {
  std::vector<int> tests;
  if (text.empty()) return tests;
  std::set<int> seen;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    // Without a further comma the length is npos, which substr takes as the rest of the text. A
    // trailing comma, as in "1,", puts `from` at the text's size; substr still allows that and
    // yields an empty item, which ParseInt refuses.
    const std::string item = text.substr(from, comma == std::string::npos ? comma : comma - from);
    const std::optional<int> n = ParseInt(item, 0, TestCount - 1);
    if (!n) {
      error = "--sequence: \"" + item + "\" is not " + TestNumberWords();
      return std::nullopt;
    }
    // The set compares numbers, not spellings, so "1,01" is a repeat as well. The vector is kept
    // beside it because a set would lose the order given.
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

// Adjacent literals join at compile time, and the + signs splice in the text that the option
// groups and commands supply about themselves. The static_asserts above guard the test and clock
// ranges only; other numbers typed here, such as the fixture alarm's default of 3, have to be
// edited along with their constants.
std::string UsageText() {
  // Laid out as help2man reads it: the manual page is made from this text.
  return "Usage: tarvel-station [OPTION]...\n"
         "  or:  tarvel-station --headless (--sequence LIST | --single N) [OPTION]...\n"
         "  or:  tarvel-station records (list | show ID | report ID | export | yield | spool | "
         "prune) [ARGUMENT]...\n"
         "  or:  tarvel-station dashboard [--records PATH|URL] [--listen HOST:PORT] [OPTION]...\n"
         "  or:  tarvel-station config [OPTION]...\n"
         "Tests a TARVEL USB digital-I/O board against the reference board, in its window or\n"
         "headless. Without options: the window, on the boards that libplinto.so finds.\n"
         "Every run is recorded in a database; the records commands and the dashboard read\n"
         "the records.\n"
         "\n"
         "Settings files:\n"
         "A station reads its settings from /etc/tarvel-station/station.conf, then from\n"
         "$XDG_CONFIG_HOME/tarvel-station/station.conf (~/.config without it), then from its\n"
         "command line, each overriding the last. A line \"key = value\" sets the option of\n"
         "that name without its dashes: records, station, ask-serial, serial-pattern,\n"
         "serial-example, fixture-alarm, ref-tag, device-library, sequence, clock,\n"
         "lock-plan, operator-sign-in, operator-pattern, operator-example, sign-in-hours,\n"
         "detail-log-lines, keep-days, route-check, route-check-timeout, route-check-fail,\n"
         "refuse-passed, max-attempts, result-hook and result-hook-timeout; ask-serial,\n"
         "lock-plan and refuse-passed take true or false. Only the system's file or the\n"
         "command line sets lock-plan and the route check's and the result hook's keys;\n"
         "while lock-plan locks the plan, the user's file may not set sequence or clock.\n"
         "Files are named by absolute paths. A\n"
         "line that begins with # is a comment; an empty value leaves the key as the files\n"
         "before it or the default set it. A file that is no regular file, that a user\n"
         "other than root and the station's user owns, that group or others may write, or\n"
         "whose folder they may write is refused.\n"
         "A plant installs the package on each bench, writes that bench's settings into\n"
         "/etc/tarvel-station/station.conf and checks them with tarvel-station config.\n"
         "  config [OPTION]...       print each setting in force and where it comes from (a\n"
         "                           file and its line, \"command line\" or \"default\"), as\n"
         "                           the station started with these options would use it\n"
         "\n"
         "Options:\n"
         "  --simulate [BENCH.json]  run on the simulated bench (the default bench without a "
         "file)\n"
         "  --device-library PATH    bind to this device library instead of libplinto.so\n"
         "  --ref-tag HHHHHHHH       EEPROM tag of the reference boards, eight hex digits\n"
         "  --headless               run without a window and report the run on stdout\n"
         "  --sequence LIST          the streaming tests listed in execute order at start,\n"
         "                           e.g. 2,0 (may be empty); headless: the run's tests\n"
         "  --single N               headless: run test N (0 to 3) alone\n"
         "  --clock MHZ              stream clock 1 to 40 MHz at start (default 1)\n"
         "  --lock-plan              the operator cannot change the listed tests, the stream\n"
         "                           clock or the test number, nor clear a FIFO: the window\n"
         "                           greys them out and says that the plan is locked\n"
         "  --repeat N               headless: run N times in one process, each run a click\n"
         "                           after the last ended; print \"Run K of N\" and its result\n"
         "                           log for each, then \"N runs: P passed, F failed\"\n"
         "  --detail-log FILE        headless: write the detail log to FILE\n"
         "  --detail-log-lines N     keep the last N lines of the detail log (default\n"
         "                           2000000; 0 keeps every line); a run's lines are also\n"
         "                           in its record\n"
         "  --screenshot FILE.png    headless: save a picture of the window after the run\n"
         "  --report FILE.pdf        headless: write the PDF report of the (last) run\n"
         "  --fixture-alarm K        warn when one line or streaming test failed on K boards\n"
         "                           in a row (default 3; 0 turns the alarm off)\n" +
         RecordOptionsUsage() + OperatorOptionsUsage() + PlantOptionsUsage() +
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
         "  4   the route check refused the board: it was not tested (headless; with\n"
         "      --repeat, the runs end there)\n"
         "  64  usage error\n"
         "  65  the bench file cannot be read or is not a valid bench\n"
         "  66  records show: no such record\n"
         "  69  records commands: the records database is unavailable; dashboard: the address\n"
         "      to listen on cannot be taken\n"
         "  73  a file asked for (--detail-log, --screenshot, --report, records export\n"
         "      --output, records report) was not written, or a run's record could be\n"
         "      neither journaled nor stored (headless)\n"
         "  74  the standard output could not be written in full (headless, records commands,\n"
         "      config)\n"
         "  78  a settings file cannot be used (not a regular file, writable by others,\n"
         "      unreadable) or holds an unknown key or a bad value: its file and line are\n"
         "      named on stderr (and in a message box before the window)\n"
         "  129, 130, 143\n"
         "      stopped by SIGHUP, SIGINT or SIGTERM: a run in progress was ended as closing\n"
         "      the window ends it (boards tristated, record kept, files written)\n";
}

// Walks the words once. An option with a value moves `i` past that value, so the loop always
// stands on an option name. A repeated option overwrites what it set before. On false, `o` may
// already hold the options before the bad one, so the caller must not use it.
bool ParseOptionWords(const std::vector<std::string>& args, StationOptions& o, std::string& error,
                      std::vector<std::string>* given) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next word as the value whatever it looks like: in "--clock --headless" the value
    // is "--headless", which ParseInt then refuses. `arg` stays bound to the option's own word
    // after `i` moves on, so later messages still name the option.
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
      // The file is optional, so the next word is taken only when it does not start with "--";
      // rfind with position 0 looks at the start alone. "--simulate --headless" leaves benchFile
      // as it was, while "--simulate -x" takes "-x" as the file.
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        o.benchFile = args[++i];
        // An empty name is an unset variable in a script, not the default bench.
        if (o.benchFile.empty()) {
          error = "--simulate: the bench file name is empty";
          return false;
        }
      }
    } else if (arg == "--device-library") {
      if (!value(o.deviceLibrary)) return false;
    } else if (arg == "--ref-tag") {
      if (!value(v)) return false;
      // The parsed tag serves only as a check here; the text is stored as it was typed.
      if (!ParseRefTag(v)) {
        error = "--ref-tag: \"" + v + "\" is not a tag of eight hex digits, such as 5452564C";
        return false;
      }
      o.refTag = v;
    } else if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--sequence") {
      if (!value(v)) return false;
      // ParseSequence has already filled `error` when it returns nothing. An empty list still
      // counts as a sequence that was given, which CheckStationOptions relies on.
      o.sequence = ParseSequence(v, error);
      if (!o.sequence) return false;
    } else if (arg == "--single") {
      if (!value(v)) return false;
      o.single = ParseInt(v, 0, TestCount - 1);
      if (!o.single) {
        error = "--single: \"" + v + "\" is not " + TestNumberWords();
        return false;
      }
    } else if (arg == "--clock") {
      if (!value(v)) return false;
      o.clock = ParseInt(v, MinClockMHz, MaxClockMHz);
      if (!o.clock) {
        error = "--clock: \"" + v + "\" is not " + ClockWords();
        return false;
      }
    } else if (arg == "--repeat") {
      if (!value(v)) return false;
      o.repeat = ParseCount(v, MaxRepeat);
      if (!o.repeat) {
        error = "--repeat: \"" + v + "\" is not a number of runs 1 to " + std::to_string(MaxRepeat);
        return false;
      }
    } else if (arg == "--fixture-alarm") {
      if (!value(v)) return false;
      // Zero turns the alarm off and is matched as text, because ParseCount accepts nothing below
      // 1.
      const std::optional<int> k = v == "0" ? 0 : ParseCount(v, MaxFixtureAlarmBoards);
      if (!k) {
        error = "--fixture-alarm: \"" + v + "\" is not a number of boards 0 to " +
                std::to_string(MaxFixtureAlarmBoards);
        return false;
      }
      o.fixtureAlarm = *k;
    } else if (arg == "--detail-log-lines") {
      if (!value(v)) return false;
      // Zero is let through by hand here too; it means that every line is kept.
      const std::optional<int> n = v == "0" ? 0 : ParseCount(v, MaxDetailLogLines);
      if (!n) {
        error = "--detail-log-lines: \"" + v + "\" is not a number of lines 0 to " +
                std::to_string(MaxDetailLogLines);
        return false;
      }
      o.detailLogLines = *n;
    } else if (arg == "--detail-log" || arg == "--screenshot" || arg == "--report") {
      // The three options differ only in the field they fill, so a reference picks the field and
      // the checks below are shared.
      std::string& file = arg == "--detail-log"   ? o.detailLog
                          : arg == "--screenshot" ? o.screenshot
                                                  : o.report;
      if (!value(file)) return false;
      // An empty name would write nothing and still report success.
      if (file.empty()) {
        error = arg + ": the file name is empty";
        return false;
      }
    } else if (arg == "--lock-plan") {
      o.lockPlan = true;
    } else if (arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (const OptionMatch m = ParseRecordOption(args, i, o.records, error);
               m != OptionMatch::No) {
      // Any answer but No claims the word, and the parsers further down are not asked. On Error
      // the message must already be in `error`, since nothing is added to it here.
      if (m == OptionMatch::Error) return false;
    } else if (const OptionMatch m = ParseOperatorOption(args, i, o.operators, error);
               m != OptionMatch::No) {
      if (m == OptionMatch::Error) return false;
    } else if (const OptionMatch m = ParsePlantOption(args, i, o.plant, error);
               m != OptionMatch::No) {
      if (m == OptionMatch::Error) return false;
    } else {
      error = "unknown option " + arg;
      return false;
    }
    // Reached only by a word that was accepted. Option names are listed without their values, and
    // a repeated one appears again: "--clock 10 --headless" gives "--clock", "--headless".
    if (given) given->push_back(arg);
  }
  return true;
}

// Stops at the first conflict, so `error` names one problem. With --help or --version nothing is
// checked: "--headless --help" passes although it names no test.
bool CheckStationOptions(const StationOptions& o, std::string& error) {
  if (o.help || o.version) return true;
  if (o.simulate && !o.deviceLibrary.empty()) {
    error = "--simulate and --device-library exclude each other";
    return false;
  }
  // Equal answers mean both were given or neither was, and either case is refused. has_value asks
  // whether the option was given, so an empty --sequence is enough for a headless run.
  if (o.headless && o.sequence.has_value() == o.single.has_value()) {
    error = "--headless needs exactly one of --sequence and --single";
    return false;
  }
  // `single` and `repeat` are tested for presence, not for their value, so "--single 0" is caught
  // as well.
  if (!o.headless && (o.single || o.repeat || !o.detailLog.empty() || !o.screenshot.empty() ||
                      !o.report.empty())) {
    error = "--single, --repeat, --detail-log, --screenshot and --report need --headless";
    return false;
  }
  // && stops at the first check that fails, so a later one cannot overwrite its message.
  return CheckRecordOptions(o.records, o.headless, error) &&
         CheckOperatorOptions(o.operators, o.headless, error) &&
         CheckPlantOptions(o.plant, o.records, o.headless, error);
}

std::optional<StationOptions> ParseCommandLine(const std::vector<std::string>& args,
                                               std::string& error) {
  StationOptions o;
  // The || keeps the combined check away from half-filled options.
  if (!ParseOptionWords(args, o, error) || !CheckStationOptions(o, error)) return std::nullopt;
  return o;
}

/*
 * Reads the options for the route check and the result hook, and decides whether a configured
 * program may be run. ParsePlantOption takes one option per call and stores it in PlantOptions; a
 * command is split into words first, and its program is then checked on disk. CheckPlantOptions
 * belongs after the last option, since its rules compare options that may come in any order. A
 * refusal comes back as text for the user.
 */
#include "app/PlantOptions.h"

#include <QString>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "records/PrivateFiles.h"
#include "records/RecordsTarget.h"

namespace {

// A whole number from..to, read only while it is digits, so that a long text
// is refused before it could overflow.
bool Number(const std::string& v, int from, int to, int& out) {
  // Four digits are enough for the largest limit, 3600, and cannot overflow an int. A sign is
  // refused as a non-digit; "0600" reads as 600, while "00600" is too long.
  if (v.empty() || v.size() > 4) return false;
  int n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < from || n > to) return false;
  // Written on success only, so a refused value leaves the default in place.
  out = n;
  return true;
}

// Expects a path with a slash in it. "/opt/a/check" gives "/opt/a"; "/check" gives "/" where a
// plain substr would give an empty text.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

bool SplitCommandWords(const std::string& value, std::vector<std::string>& words,
                       std::string& error) {
  words.clear();
  std::string word;
  // inWord is kept apart from the text of the word so that "" counts as an empty argument:
  // /opt/check "a b" "" gives three words, the last one empty.
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '"') {
        // The word stays open after its closing quote, so x"y z"w is the single word xy zw.
        quoted = false;
      } else if (c == '\\' && i + 1 < value.size() &&
                 (value[i + 1] == '"' || value[i + 1] == '\\')) {
        // The escaped character is consumed here; otherwise the loop would meet an escaped quote
        // again and take it for the closing one. A backslash before any other character is kept as
        // it is.
        word += value[++i];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t') {
      // The exchange hands over the word and leaves an empty one for the next. In a run of blanks
      // the second finds inWord false and adds nothing.
      if (inWord) words.push_back(std::exchange(word, std::string()));
      inWord = false;
    } else if (c == '"') {
      quoted = inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  // Words before the open quote may already be in `words`, so a caller uses them only after true.
  if (quoted) {
    error = "a quote is not closed";
    return false;
  }
  // The last word has no blank after it to end it.
  if (inWord) words.push_back(word);
  if (words.empty()) {
    error = "no command is given";
    return false;
  }
  return true;
}

std::string PlantProgramRefused(const std::string& path) {
  if (path.empty() || path[0] != '/') return "\"" + path + "\" is not an absolute path";
  struct stat st {};
  // stat follows a symbolic link, so the type, owner and mode checked below are those of the file
  // it leads to.
  if (::stat(path.c_str(), &st) != 0) return path + ": no such file";
  if (!S_ISREG(st.st_mode))
    return path + " is " + WhatFileItIs(st.st_mode).toStdString() + ", not a program";
  if (::access(path.c_str(), X_OK) != 0) return path + " is not executable";
  if (const QString why = OthersCanWrite(st.st_uid, st.st_mode, true); !why.isEmpty())
    return path + ": " + why.toStdString();
  // Neither the folder of the path nor that of the file a link names may be
  // open to another user, who could put another program in its place.
  std::vector<std::string> folders{FolderOf(path)};
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    // For a link /opt/check to /srv/bin/check both /opt and /srv/bin are looked at. realpath
    // allocates its result with malloc, hence the free.
    folders.push_back(FolderOf(real));
    std::free(real);
  }
  for (const std::string& folder : folders) {
    struct stat fs {};
    if (::stat(folder.c_str(), &fs) != 0) continue;
    if (const QString why = OthersCanWrite(fs.st_uid, fs.st_mode, true); !why.isEmpty())
      return path + ": its folder " + folder + ": " + why.toStdString();
  }
  return {};
}

// On a match with a value, `i` is left on that value, so the caller's own step moves on to the
// next option. With No, neither `i` nor `out` has changed.
OptionMatch ParsePlantOption(const std::vector<std::string>& args, size_t& i, PlantOptions& out,
                             std::string& error) {
  const std::string& arg = args[i];
  if (arg == "--refuse-passed") {
    out.refusePassed = true;
    return OptionMatch::Taken;
  }
  // Foreign options leave here, before the test for a value, so that one standing last is not
  // reported as lacking its value. It also means that the final else below can only be
  // --max-attempts.
  if (arg != "--route-check" && arg != "--route-check-timeout" && arg != "--route-check-fail" &&
      arg != "--max-attempts" && arg != "--result-hook" && arg != "--result-hook-timeout")
    return OptionMatch::No;
  if (i + 1 >= args.size()) {
    error = arg + " needs a value";
    return OptionMatch::Error;
  }
  const std::string& v = args[++i];
  if (arg == "--route-check" || arg == "--result-hook") {
    // Split into a local list, so that `out` keeps its former command when this one is refused.
    std::vector<std::string> words;
    std::string why;
    if (!SplitCommandWords(v, words, why)) {
      error = arg + ": " + why;
      return OptionMatch::Error;
    }
    // words[0] exists, because a successful split gives at least one word.
    if (const std::string refused = PlantProgramRefused(words[0]); !refused.empty()) {
      error = arg + ": " + refused;
      return OptionMatch::Error;
    }
    (arg == "--route-check" ? out.routeCheck : out.resultHook) = std::move(words);
  } else if (arg == "--route-check-timeout") {
    if (!Number(v, 1, MaxRouteCheckTimeoutS, out.routeCheckTimeoutS)) {
      error = arg + ": \"" + v + "\" is not a number of seconds 1 to " +
              std::to_string(MaxRouteCheckTimeoutS);
      return OptionMatch::Error;
    }
  } else if (arg == "--result-hook-timeout") {
    if (!Number(v, 1, MaxResultHookTimeoutS, out.resultHookTimeoutS)) {
      error = arg + ": \"" + v + "\" is not a number of seconds 1 to " +
              std::to_string(MaxResultHookTimeoutS);
      return OptionMatch::Error;
    }
  } else if (arg == "--route-check-fail") {
    if (v != "open" && v != "closed") {
      error = arg + ": \"" + v + "\" is neither open nor closed";
      return OptionMatch::Error;
    }
    out.routeCheckFailOpen = v == "open";
  } else {
    if (!Number(v, 0, MaxAttemptsLimit, out.maxAttempts)) {
      error =
          arg + ": \"" + v + "\" is not a number of runs 0 to " + std::to_string(MaxAttemptsLimit);
      return OptionMatch::Error;
    }
  }
  return OptionMatch::Taken;
}

bool CheckPlantOptions(const PlantOptions& o, const RecordOptions& records, bool headless,
                       std::string& error) {
  // A target that cannot be parsed does not count as off here; CheckRecordOptions reports it with
  // its reason. Without --records the default target applies, which is not off.
  bool recordsOff = false;
  if (records.records) {
    QString why;
    const std::optional<RecordsTarget> t =
        ParseRecordsTarget(QString::fromStdString(*records.records), why);
    recordsOff = t && t->kind == RecordsTarget::Kind::Off;
  }
  // The first rule in use gives the message its name: with --refuse-passed and --max-attempts 3 it
  // is --refuse-passed. Null means that no rule concerns the route, and the two checks below are
  // skipped.
  const char* what = !o.routeCheck.empty() ? "--route-check"
                     : o.refusePassed      ? "--refuse-passed"
                     : o.maxAttempts > 0   ? "--max-attempts"
                                           : nullptr;
  // A headless run has its serial from the command line, while the window gets one before each
  // run, so the option needed depends on the mode.
  if (what && !(headless ? records.serial.has_value() : records.askSerial)) {
    error = std::string(what) +
            " needs the board's serial: " + (headless ? "--serial" : "--ask-serial");
    return false;
  }
  // A refused board is recorded, and the station's own rules read the records.
  if (what && recordsOff) {
    error = std::string(what) + " needs the records, which --records off turns off";
    return false;
  }
  // Tested apart from the route's rules, because the hook needs the records but no serial.
  if (!o.resultHook.empty() && recordsOff) {
    error =
        "--result-hook is handed the records from their journal, which --records off turns "
        "off";
    return false;
  }
  return true;
}

// The ranges and defaults are written out in this text, so a change to the limits or defaults in
// PlantOptions.h has to be repeated here.
std::string PlantOptionsUsage() {
  return "  --route-check \"PROGRAM ARGS\"\n"
         "                           before each board, run PROGRAM (an absolute path no other\n"
         "                           user can change) with ARGS and the serial, station,\n"
         "                           operator and product ID; any exit status but 0 refuses\n"
         "                           the board, and its first line is shown (exit 4 headless)\n"
         "  --route-check-timeout S  seconds the route check may take (1 to 600, default 5)\n"
         "  --route-check-fail open|closed\n"
         "                           a route check that cannot answer lets the run go on\n"
         "                           (open) or refuses the board (closed, the default)\n"
         "  --refuse-passed          refuse a serial that has passed already\n"
         "  --max-attempts N         refuse a serial with N runs already (1 to 1000; 0, the\n"
         "                           default, sets no limit)\n"
         "  --result-hook \"PROGRAM ARGS\"\n"
         "                           hand every record to PROGRAM on its standard input, as\n"
         "                           the JSON object `records export --format json` gives\n"
         "  --result-hook-timeout S  seconds one delivery may take (1 to 3600, default 30)\n";
}

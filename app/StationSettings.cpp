#include "app/StationSettings.h"

#include <QByteArray>
#include <QDir>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/DeviceLibrary.h"
#include "platform/CommandWords.h"
#include "records/PrivateFiles.h"
#include "records/RecordsTarget.h"

namespace {

constexpr SettingKey kKeys[] = {
    {"records", "--records", false, AnySettingsFile},
    {"station", "--station", false, AnySettingsFile},
    {"ask-serial", "--ask-serial", true, AnySettingsFile},
    {"serial-pattern", "--serial-pattern", false, AnySettingsFile},
    {"serial-example", "--serial-example", false, AnySettingsFile},
    {"fixture-alarm", "--fixture-alarm", false, AnySettingsFile},
    {"ref-tag", "--ref-tag", false, AnySettingsFile},
    {"device-library", "--device-library", false, AnySettingsFile},
    {"sequence", "--sequence", false, AnySettingsFile},
    {"clock", "--clock", false, AnySettingsFile},
    // The plant's lock on the plan: an operator, who may write the user's
    // file, cannot lift it there.
    {"lock-plan", "--lock-plan", true, SystemFile},
    {"operator-sign-in", "--operator-sign-in", false, AnySettingsFile},
    {"operator-pattern", "--operator-pattern", false, AnySettingsFile},
    {"operator-example", "--operator-example", false, AnySettingsFile},
    {"sign-in-hours", "--sign-in-hours", false, AnySettingsFile},
    {"detail-log-lines", "--detail-log-lines", false, AnySettingsFile},
    {"keep-days", "--keep-days", false, AnySettingsFile},
    // The plant's commands and rules: programs the station runs, and what
    // may refuse a board, are the plant's alone.
    {"route-check", "--route-check", false, SystemFile},
    {"route-check-timeout", "--route-check-timeout", false, SystemFile},
    {"route-check-fail", "--route-check-fail", false, SystemFile},
    {"refuse-passed", "--refuse-passed", true, SystemFile},
    {"max-attempts", "--max-attempts", false, SystemFile},
    {"result-hook", "--result-hook", false, SystemFile},
    {"result-hook-timeout", "--result-hook-timeout", false, SystemFile},
};

// A settings file is a few hundred bytes; anything far larger is no settings file.
constexpr size_t MaxSettingsBytes = 65536;

std::string_view Trimmed(std::string_view text) {
  const size_t from = text.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  const size_t to = text.find_last_not_of(" \t");
  return text.substr(from, to - from + 1);
}

// Control characters as \xHH, so that what is printed is what the file holds.
std::string Shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string At(const std::string& file, int line) { return file + ":" + std::to_string(line); }

// A records value that names a database file (not a URL, not "off").
bool IsRecordsFile(const std::string& value) {
  QString ignored;
  const std::optional<RecordsTarget> t = ParseRecordsTarget(QString::fromStdString(value), ignored);
  return t && t->kind == RecordsTarget::Kind::SQLite;
}

// Why another user could put another file in the place of the file at `path`:
// the folder that holds it, or (for a link) the one that holds what it names,
// is theirs or open to them. Empty when neither is.
QString FolderRefused(const std::string& path) {
  std::vector<std::string> folders;
  const auto folderOf = [](const std::string& file) {
    const size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : file.substr(0, slash);
  };
  folders.push_back(folderOf(path));
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    folders.push_back(folderOf(real));
    std::free(real);
  }
  for (const std::string& folder : folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) continue;
    if (const QString why = OthersCanWrite(st.st_uid, st.st_mode, true); !why.isEmpty())
      return QStringLiteral("its folder %1: %2").arg(QString::fromStdString(folder), why);
  }
  return {};
}

// The words of the command line that a file's setting stands for.
std::vector<std::string> Words(const FileSetting& s) {
  if (s.key->flag)
    return s.value == "true" ? std::vector<std::string>{s.key->option} : std::vector<std::string>{};
  return {s.key->option, s.value};
}

// "--clock: ..." of an option's parser, said of the file's key: "FILE:LINE: clock: ...".
std::string OfTheFile(const std::string& error, const FileSetting& s) {
  std::string rest = error;
  const std::string option = s.key->option;
  if (rest.compare(0, option.size(), option) == 0) rest = s.key->key + rest.substr(option.size());
  return At(s.file, s.line) + ": " + rest;
}

// The option an error of the parser concerns: its first word, up to ':' or a blank.
std::string OptionOf(const std::string& error) {
  if (error.compare(0, 2, "--") != 0) return {};
  return error.substr(0, error.find_first_of(": "));
}

const SettingKey* KeyOfOption(std::span<const SettingKey> keys, const std::string& option) {
  for (const SettingKey& k : keys)
    if (option == k.option) return &k;
  return nullptr;
}

}  // namespace

std::span<const SettingKey> StationSettingKeys() { return kKeys; }

SettingsFiles StationSettingsFiles() {
  SettingsFiles files;
  files.system = SystemSettingsPath;
  // As the XDG base directories say: a relative XDG_CONFIG_HOME is ignored.
  std::string config = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString();
  if (config.empty() || config.front() != '/') {
    const std::string home = qEnvironmentVariable("HOME").toStdString();
    config = home.empty() || home.front() != '/' ? std::string() : home + "/.config";
  }
  if (!config.empty()) files.user = config + "/tarvel-station/station.conf";
  return files;
}

std::optional<std::vector<FileSetting>> ParseSettingsText(std::string_view text,
                                                          const std::string& file,
                                                          SettingsFileKind kind, std::string& error,
                                                          std::span<const SettingKey> keys) {
  std::vector<FileSetting> settings;
  std::map<std::string, int, std::less<>> firstLine;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto control = std::find_if(line.begin(), line.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
    if (control != line.end()) {
      error = At(file, number) + ": a control character (" + Shown(std::string(1, *control)) +
              ") in the line";
      return std::nullopt;
    }
    line = Trimmed(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line == "[station]") continue;
      error = At(file, number) + ": " + std::string(line) + ": the only section is [station]";
      return std::nullopt;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      error = At(file, number) + ": \"" + std::string(line) + "\" is not of the form key = value";
      return std::nullopt;
    }
    const std::string name(Trimmed(line.substr(0, equals)));
    const std::string value(Trimmed(line.substr(equals + 1)));
    const auto key =
        std::find_if(keys.begin(), keys.end(), [&](const SettingKey& k) { return name == k.key; });
    if (key == keys.end()) {
      error = At(file, number) + ": " + name + ": unknown key";
      return std::nullopt;
    }
    if ((key->files & kind) == 0) {
      error = At(file, number) + ": " + name + ": may be set only in " + SystemSettingsPath +
              " or on the command line";
      return std::nullopt;
    }
    if (const auto [first, fresh] = firstLine.try_emplace(name, number); !fresh) {
      error = At(file, number) + ": " + name + ": set again (first on line " +
              std::to_string(first->second) + ")";
      return std::nullopt;
    }
    FileSetting setting{&*key, value, file, number};
    if (key->flag && !value.empty() && value != "true" && value != "false") {
      error = At(file, number) + ": " + name + ": \"" + value + "\" is not true or false";
      return std::nullopt;
    }
    // A file names files by their absolute paths: a relative one would be
    // taken from whatever folder the station was started in. (A device library
    // named without a slash is looked for where the system keeps libraries.)
    const bool relative = !value.empty() && value.front() != '/' &&
                          ((name == "device-library" && value.find('/') != std::string::npos) ||
                           (name == "records" && IsRecordsFile(value)));
    if (relative) {
      error = At(file, number) + ": " + name + ": \"" + Shown(value) +
              "\" is a relative path: a settings file names a file by its absolute path";
      return std::nullopt;
    }
    // Checked by the option's own parser; what holds only for the options
    // together is checked once every setting is known.
    StationOptions scratch;
    if (!value.empty() && !ParseOptionWords(Words(setting), scratch, error)) {
      error = OfTheFile(error, setting);
      return std::nullopt;
    }
    settings.push_back(std::move(setting));
  }
  return settings;
}

std::optional<std::vector<FileSetting>> ReadSettingsFile(const std::string& path,
                                                         SettingsFileKind kind, std::string& error,
                                                         std::span<const SettingKey> keys) {
  auto refused = [&](const QString& why) {
    error = path + ": refused: " + why.toStdString();
    return std::nullopt;
  };
  auto cannotRead = [&](int code) {
    error = path + ": cannot read it: " + std::strerror(code);
    return std::nullopt;
  };
  // Looked at before it is opened: opening a device may act on it, and a FIFO
  // would wait for a writer. A link is followed to the file it names, which
  // is the one judged.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0)
    return errno == ENOENT || errno == ENOTDIR ? std::optional(std::vector<FileSetting>())
                                               : cannotRead(errno);
  if (!S_ISREG(before.st_mode))
    return refused(QStringLiteral("it is ") + WhatFileItIs(before.st_mode));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return cannotRead(errno);
  struct stat st {};
  const bool same = ::fstat(fd, &st) == 0 && st.st_dev == before.st_dev &&
                    st.st_ino == before.st_ino && S_ISREG(st.st_mode);
  std::string text;
  int readError = 0;
  if (same && st.st_size <= static_cast<off_t>(MaxSettingsBytes)) {
    char buffer[4096];
    // Up to one byte past the bound, in case the file grew since fstat().
    while (text.size() <= MaxSettingsBytes) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readError = errno;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!same) return refused(QStringLiteral("it was replaced while it was read"));
  if (const QString why = OthersCanWrite(st.st_uid, st.st_mode, true); !why.isEmpty())
    return refused(why);
  if (const QString why = FolderRefused(path); !why.isEmpty()) return refused(why);
  if (st.st_size > static_cast<off_t>(MaxSettingsBytes) || text.size() > MaxSettingsBytes)
    return refused(QStringLiteral("it is larger than %1 bytes").arg(MaxSettingsBytes));
  if (readError != 0) return cannotRead(readError);
  return ParseSettingsText(text, path, kind, error, keys);
}

std::string SettingValue(const StationOptions& o, const std::string& key) {
  const RecordOptions& r = o.records;
  auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
  if (key == "records") return r.records ? *r.records : DefaultRecordsTarget().Name().toStdString();
  if (key == "station") return r.station ? *r.station : QSysInfo::machineHostName().toStdString();
  if (key == "ask-serial") return boolean(r.askSerial);
  if (key == "serial-pattern") return r.serialPattern.value_or("");
  if (key == "serial-example") return r.serialExample.value_or("");
  if (key == "fixture-alarm") return std::to_string(o.fixtureAlarm);
  if (key == "ref-tag") return o.refTag.value_or(TARVEL_DEFAULT_REF_TAG);
  if (key == "device-library")
    return o.simulate                ? std::string()
           : o.deviceLibrary.empty() ? DefaultDeviceLibraryPath()
                                     : o.deviceLibrary;
  if (key == "sequence") {
    std::string list;
    for (const int n : o.sequence.value_or(std::vector<int>()))
      list += (list.empty() ? "" : ",") + std::to_string(n);
    return list;
  }
  if (key == "clock") return std::to_string(o.clock.value_or(1));
  if (key == "lock-plan") return boolean(o.lockPlan);
  if (key == "operator-sign-in") return o.operators.signIn ? "badge" : "none";
  if (key == "operator-pattern") return o.operators.pattern.value_or("");
  if (key == "operator-example") return o.operators.example.value_or("");
  if (key == "sign-in-hours") return std::to_string(o.operators.signInHours);
  if (key == "detail-log-lines") return std::to_string(o.detailLogLines);
  if (key == "keep-days") return std::to_string(r.keepDays);
  const PlantOptions& p = o.plant;
  if (key == "route-check") return platform::JoinCommandWords(p.routeCheck);
  if (key == "route-check-timeout") return std::to_string(p.routeCheckTimeoutS);
  if (key == "route-check-fail") return p.routeCheckFailOpen ? "open" : "closed";
  if (key == "refuse-passed") return boolean(p.refusePassed);
  if (key == "max-attempts") return std::to_string(p.maxAttempts);
  if (key == "result-hook") return platform::JoinCommandWords(p.resultHook);
  if (key == "result-hook-timeout") return std::to_string(p.resultHookTimeoutS);
  return {};
}

LoadedOptions LoadStationOptions(const SettingsFiles& files, const std::vector<std::string>& args) {
  LoadedOptions loaded;
  auto fail = [&](int status, std::string error) {
    loaded.status = status;
    loaded.error = std::move(error);
    return loaded;
  };
  // The command line alone first: its own mistakes are usage errors whatever
  // the files say, and --help and --version read no file.
  StationOptions line;
  std::vector<std::string> given;
  std::string error;
  if (!ParseOptionWords(args, line, error, &given)) return fail(ExitUsage, error);
  if (line.help || line.version) {
    loaded.options = line;
    return loaded;
  }
  auto onLine = [&](const SettingKey& k) {
    return std::find(given.begin(), given.end(), k.option) != given.end();
  };

  // Each key as the last file that gives it a value says.
  std::map<const SettingKey*, FileSetting> fromFiles;
  for (const auto& [path, kind] :
       {std::pair{files.system, SystemFile}, std::pair{files.user, UserFile}}) {
    if (path.empty()) continue;
    const std::optional<std::vector<FileSetting>> settings = ReadSettingsFile(path, kind, error);
    if (!settings) return fail(ExitConfig, error);
    for (const FileSetting& s : *settings) {
      if (s.value.empty()) continue;
      // The plan the plant locked is not the user's file's to change.
      const std::string_view key = s.key->key;
      const auto lock = std::find_if(fromFiles.begin(), fromFiles.end(), [](const auto& f) {
        return std::string_view(f.first->key) == "lock-plan" && f.second.value == "true";
      });
      if (kind == UserFile && (key == "sequence" || key == "clock") && lock != fromFiles.end())
        return fail(ExitConfig, At(s.file, s.line) + ": " + s.key->key +
                                    ": the plan is locked by " +
                                    At(lock->second.file, lock->second.line));
      fromFiles[s.key] = s;
    }
  }
  // What the files set for the window, the device or the listed run is not
  // this run's when the command line chose otherwise.
  auto unused = [&](const SettingKey& k) {
    const std::string key = k.key;
    if (onLine(k)) return true;
    if (line.headless &&
        (key == "ask-serial" || key == "serial-example" || key == "operator-example"))
      return true;
    if (line.single && key == "sequence") return true;
    if (line.simulate && key == "device-library") return true;
    return false;
  };
  for (auto it = fromFiles.begin(); it != fromFiles.end();)
    it = unused(*it->first) ? fromFiles.erase(it) : std::next(it);
  // A serial pattern or example set for serials that this run does not take.
  const bool takesSerials =
      line.records.serial || line.records.askSerial ||
      std::any_of(fromFiles.begin(), fromFiles.end(), [](const auto& s) {
        return std::string_view(s.first->key) == "ask-serial" && s.second.value == "true";
      });
  for (auto it = fromFiles.begin(); it != fromFiles.end();) {
    const std::string_view key = it->first->key;
    const bool dormant = !takesSerials && (key == "serial-pattern" || key == "serial-example");
    it = dormant ? fromFiles.erase(it) : std::next(it);
  }

  StationOptions o;
  for (const auto& [key, s] : fromFiles)
    if (!ParseOptionWords(Words(s), o, error)) return fail(ExitConfig, OfTheFile(error, s));
  if (!ParseOptionWords(args, o, error)) return fail(ExitUsage, error);
  if (!CheckStationOptions(o, error)) {
    const SettingKey* key = KeyOfOption(StationSettingKeys(), OptionOf(error));
    if (const auto s = key ? fromFiles.find(key) : fromFiles.end(); s != fromFiles.end())
      return fail(ExitConfig, OfTheFile(error, s->second));
    return fail(ExitUsage, error);
  }
  for (const SettingKey& k : StationSettingKeys()) {
    const auto s = fromFiles.find(&k);
    const std::string origin = onLine(k)              ? "command line"
                               : s != fromFiles.end() ? At(s->second.file, s->second.line)
                                                      : "default";
    loaded.inForce.push_back({k.key, Shown(SettingValue(o, k.key)), origin});
  }
  loaded.options = o;
  return loaded;
}

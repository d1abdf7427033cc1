#pragma once
// The station's settings files: a plant sets up each bench with one file, so
// that the same program, started from its menu entry without options, is that
// bench's station. The system's file, then the user's, then the command line,
// each overriding the last.
//
// The files are read by the station itself rather than by QSettings: QSettings
// tells no line numbers (an error must name the file and the line), silently
// skips a line it cannot read, turns "0,1,2,3" into a list and "\" and "%" into
// escapes, and opens its file by name, which would take a FIFO or another
// user's file. Here a file is opened once, looked at (a regular file that only
// root or the user can write) and read from that same descriptor.
//
// Syntax, one setting a line:
//     # a comment (a line whose first character other than a blank is # or ;)
//     [station]          (optional; no other section)
//     key = value        (blanks around the key and the value are dropped)
// A value is the rest of the line, # included, so that a serial pattern keeps
// its characters. A key named twice in one file is an error. An empty value
// leaves the key at what the files before it or the default say. Boolean keys
// take true or false; on the command line they are flags.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"

// A settings file that cannot be used, or a key or value in it that is wrong.
constexpr int ExitConfig = 78;

// Which files may set a key. A key that a later change trusts with a command to
// run may be set only by the system's file (whose writer is the machine's
// administrator) or the command line, never by the user's file.
enum SettingsFileKind : unsigned { SystemFile = 1, UserFile = 2 };
constexpr unsigned AnySettingsFile = SystemFile | UserFile;

struct SettingKey {
  const char* key;     // as the files name it: the option without its dashes
  const char* option;  // the command line's option, whose parser checks the value
  bool flag;           // true or false in the files; a flag on the command line
  unsigned files;      // SettingsFileKind bits: the files that may set it
};

// Every key the files know, in the order `config` lists them. A new key is one
// row; its value is checked by its option's own parser.
std::span<const SettingKey> StationSettingKeys();

// The fixed path of the system's file. It is built in, never taken from the
// environment or the command line: a later change trusts commands from it.
inline constexpr const char* SystemSettingsPath = "/etc/tarvel-station/station.conf";

// The files the station reads: the system's, then the user's
// ($XDG_CONFIG_HOME/tarvel-station/station.conf, ~/.config without it).
struct SettingsFiles {
  std::string system;  // empty: none
  std::string user;    // empty: none
};
SettingsFiles StationSettingsFiles();

// One setting of a file, at its line.
struct FileSetting {
  const SettingKey* key = nullptr;
  std::string value;
  std::string file;
  int line = 0;
};

// Reads the text of one settings file named `file`, of kind `kind`, against
// `keys`; on an error says why in one line ("FILE:LINE: KEY: ...") and returns
// nothing. Each value is checked by its option's parser.
std::optional<std::vector<FileSetting>> ParseSettingsText(
    std::string_view text, const std::string& file, SettingsFileKind kind, std::string& error,
    std::span<const SettingKey> keys = StationSettingKeys());

// Reads the file at `path`: nothing when it is missing; an error when it is no
// regular file (a FIFO, a device: never opened), when a user other than root
// and the caller owns it or when group or others may write it, when it cannot
// be read, and for any line that ParseSettingsText refuses.
std::optional<std::vector<FileSetting>> ReadSettingsFile(
    const std::string& path, SettingsFileKind kind, std::string& error,
    std::span<const SettingKey> keys = StationSettingKeys());

// A setting as the station uses it and where it comes from: "FILE:LINE",
// "command line" or "default".
struct SettingInForce {
  std::string key;
  std::string value;
  std::string origin;
};

struct LoadedOptions {
  std::optional<StationOptions> options;  // nothing on an error
  int status = 0;     // on an error: ExitUsage (the command line) or ExitConfig (a file)
  std::string error;  // one line, without the program's name
  std::vector<SettingInForce> inForce;  // every key, in the table's order
};

// The station's options from `files` and then the command line `args`. A
// setting of a file that the run cannot use is left out rather than refused
// (the window's serial dialog in a headless run, the file's test list when the
// command line asks for --single, its device library with --simulate), so
// that a bench set up for the window still runs headless. An error that comes
// from a file's setting names its file and line and exits ExitConfig; one of
// the command line is a usage error. --help and --version read no file.
LoadedOptions LoadStationOptions(const SettingsFiles& files, const std::vector<std::string>& args);

// The value that `key` has in `o`, as `config` shows it.
std::string SettingValue(const StationOptions& o, const std::string& key);

#pragma once
// What the records commands and the dashboard take from the station's
// settings files: the records database the bench's station writes, so that
// `tarvel-station records list` on a bench reads that bench's records without
// --records, as the station itself does.
#include <optional>
#include <string>

#include "app/StationSettings.h"
#include "records/RecordsTarget.h"

struct SettingsRecords {
  std::optional<std::string> records;  // nothing: no file sets it
  std::string origin;                  // "FILE:LINE" of the setting
  std::string error;                   // a file that cannot be used: why, in one line
};

// The `records` setting of `files`, the user's file over the system's. Every
// line of both files is checked as the station checks it: a file the station
// would refuse is refused here too (ExitConfig), so that a mistake is found by
// whichever command meets it first.
SettingsRecords RecordsFromSettings(const SettingsFiles& files);

// The database `set` names: nothing for "off" (with `error` empty), or when
// it cannot be one (a FIFO, a device, a link...: `error` says why, after the
// setting's file and line).
std::optional<RecordsTarget> SettingsTarget(const SettingsRecords& set, std::string& error);

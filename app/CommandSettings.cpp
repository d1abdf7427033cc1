/*
 * Finds the records database that the settings files name. RecordsFromSettings reads the files and
 * SettingsTarget turns the value found into a target; callers look at `error` and `records` of the
 * first result before they call the second.
 */
#include "app/CommandSettings.h"

#include <string_view>

#include <vector>
#include "app/RecordOptions.h"

SettingsRecords RecordsFromSettings(const SettingsFiles& files) {
  SettingsRecords found;
  for (const auto& [path, kind] :
       {std::pair{files.system, SystemFile}, std::pair{files.user, UserFile}}) {
    if (path.empty()) continue;
    const std::optional<std::vector<FileSetting>> settings =
        ReadSettingsFile(path, kind, found.error);
    if (!settings) {
      // Drops a value already taken from the system's file, so an error never comes with a
      // database.
      found.records.reset();
      return found;
    }
    for (const FileSetting& s : *settings) {
      // An empty value leaves the earlier file's setting standing.
      if (std::string_view(s.key->key) != "records" || s.value.empty()) continue;
      found.records = s.value;
      found.origin = s.file + ":" + std::to_string(s.line);
    }
  }
  return found;
}

std::optional<RecordsTarget> SettingsTarget(const SettingsRecords& set, std::string& error) {
  error.clear();
  QString why;
  const std::optional<RecordsTarget> t =
      ParseRecordsTarget(QString::fromStdString(set.records.value_or("")), why);
  if (t && t->kind == RecordsTarget::Kind::Off) return std::nullopt;
  if (t && (why = RecordsFileRefused(*t)).isEmpty()) return t;
  error = set.origin + ": records: " + why.toStdString();
  return std::nullopt;
}

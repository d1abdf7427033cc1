#pragma once
// The command-line options that concern run records.
#include <QString>
#include <optional>
#include <string>
#include <vector>

struct RecordOptions {
  std::optional<std::string> records;  // --records as given; nothing: the default database
  std::optional<std::string> station;  // nothing: the host name
  std::optional<std::string> serial;
  bool askSerial = false;
  std::optional<std::string> serialPattern;
  // A serial the pattern takes, shown to the operator in place of the pattern.
  std::optional<std::string> serialExample;
  // Days of runs the station keeps in its own default records file, pruning
  // the older ones at start and then daily; 0 keeps every run.
  int keepDays = 0;
};

enum class OptionMatch { No, Taken, Error };

// Takes the option at args[i] (and its value) when it is one of ours.
OptionMatch ParseRecordOption(const std::vector<std::string>& args, size_t& i, RecordOptions& out,
                              std::string& error);
struct RecordsTarget;
// Why the file `--records` names cannot be a database (a device, a FIFO, a
// link, a folder...); empty for any other target.
QString RecordsFileRefused(const RecordsTarget& target);
// What holds only for the options together.
bool CheckRecordOptions(const RecordOptions& o, bool headless, std::string& error);
// The help lines of these options; the help's section on the records
// commands; the whole help of `tarvel-station records`; the help's section on
// the dashboard, which reads the same records.
std::string RecordOptionsUsage();
std::string RecordsCommandsHelp();
std::string DashboardCommandHelp();
std::string RecordsCommandUsage();

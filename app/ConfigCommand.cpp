/*
 * Prints the settings that result from the settings files and the command line together.
 * RunConfigCommand has LoadStationOptions merge and check them, ConfigText turns the result into
 * lines, and the whole text is written at once. Problems go to stderr, each with its own exit
 * status, so stdout carries only settings or the help.
 */
#include "app/ConfigCommand.h"

#include <QString>
#include <cstdio>

#include "app/Station.h"
#include "platform/OutputFile.h"
#include "records/RecordText.h"

namespace {
// What a terminal would act on or hide is shown escaped, as the records
// commands show it: a value reads as the station takes it.
std::string Escaped(const std::string& text) {
  return EscapedText(QString::fromStdString(text)).toStdString();
}
}  // namespace

std::string ConfigText(const std::vector<SettingInForce>& settings) {
  std::string text;
  for (const SettingInForce& s : settings) {
    const std::string value = Escaped(s.value);
    // A clock of 10 reads "clock = 10  [command line]"; an empty value leaves no text before the
    // origin, as in "sequence =  [default]".
    text += s.key + " =" + (value.empty() ? "" : " " + value) + "  [" + Escaped(s.origin) + "]\n";
  }
  return text;
}

int RunConfigCommand(const std::vector<std::string>& args, const SettingsFiles& files) {
  // The default database is named as the station names it.
  NameApplication();
  const LoadedOptions loaded = LoadStationOptions(files, args);
  if (!loaded.options) {
    std::fprintf(stderr, "tarvel-station: %s\n", loaded.error.c_str());
    // The usage line follows command-line errors only; it would not help with a bad settings file.
    if (loaded.status == ExitUsage)
      std::fprintf(stderr, "Usage: tarvel-station config [OPTION]...\n");
    return loaded.status;
  }
  // Tested before --version, so help wins when both are given.
  if (loaded.options->help) {
    std::printf(
        "Usage: tarvel-station config [OPTION]...\n"
        "Prints each setting in force and where it comes from (a settings file and its\n"
        "line, \"command line\" or \"default\"), as the station started with these options\n"
        "would use it. The options are the station's (tarvel-station --help).\n");
    return 0;
  }
  if (loaded.options->version) {
    std::fprintf(stderr, "tarvel-station: config takes the station's options, not --version\n");
    return ExitUsage;
  }
  QString error;
  if (!platform::WriteStandardOutput(QByteArray::fromStdString(ConfigText(loaded.inForce)),
                                     error)) {
    std::fprintf(stderr, "tarvel-station: cannot write the settings to the standard output: %s\n",
                 error.toLocal8Bit().constData());
    return ExitOutput;
  }
  return 0;
}

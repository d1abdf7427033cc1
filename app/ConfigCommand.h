#pragma once
// `tarvel-station config [OPTION]...`: the settings in force, as the station
// started with these options would use them, and where each comes from.
#include <string>
#include <vector>

#include "app/StationSettings.h"

// The lines `config` prints: "key = value  [origin]", one per key.
std::string ConfigText(const std::vector<SettingInForce>& settings);

// `args` are the words after "config". Exits 0 with the settings on stdout,
// ExitConfig for a settings file that cannot be used, ExitUsage for the
// command line, ExitOutput when stdout cannot take them.
int RunConfigCommand(const std::vector<std::string>& args, const SettingsFiles& files);

#pragma once
// `tarvel-station records list|show|report|export|yield`: reading the run
// records without a window or a display. Exit statuses: 0, 64 usage, 66 no
// such record, 69 database unavailable, 73 the --output file or the report
// not written, 74 the standard output not written in full (a pipe whose reader
// has gone ends the command by SIGPIPE, as any filter).
#include <string>
#include <vector>

constexpr int ExitNoRecord = 66;
constexpr int ExitUnavailable = 69;

// argv[1] is "records".
int RunRecordsCommand(int argc, char** argv);

#pragma once
// `tarvel-station dashboard`: the line's web page, served from the records.

// argv[1] is "dashboard". Serves until the process is stopped.
int RunDashboardCommand(int argc, char** argv);

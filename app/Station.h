#pragma once
#include <QString>

#include "board/DeviceLibrary.h"

// " (simulated bench)" while the station runs on the simulated bench, so that
// nobody takes a simulated PASS for a board's; empty otherwise.
QString StationCaptionSuffix();
void SetSimulatedBench(bool simulated);

// Names the application ProgramName(), which names the folders of the
// station's settings, its default database and its journals: the window, the
// records commands, the dashboard and config all find the same ones.
void NameApplication();

// The built-in simulated bench's entry points, answering from its active bench.
DeviceLibraryApi SimulatorApi();

// Qt wants a private runtime folder and says so on stderr, which a line
// controller reads, when XDG_RUNTIME_DIR is not set. Without one the station
// sets it to a folder of its own under TMPDIR (or /tmp), made for this user
// alone (0700); a folder it cannot trust (another owner, a link) is left alone
// and Qt's own warning stands. A variable that is set is never changed.
// Call before the application object exists.
void ProvideRuntimeDir();

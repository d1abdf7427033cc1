#pragma once
// SIGTERM, SIGINT and SIGHUP end the station as closing the window does: the
// run in progress stops its threads, closes the slots and tristates the boards,
// its record is kept, the files asked for are written, and the process exits
// with 128 + the signal. A second signal ends the process at once.
//
// The handler only notes the signal in a lock-free atomic and writes one byte
// to a pipe; the event loop reads the pipe and acts (nothing else happens in
// the handler: it may interrupt any thread at any point).
#include <functional>

// Installs the handlers; call once, early, before any thread is started.
void InstallStopSignals();

// The first stop signal received, 0 while none was.
int StopSignal();

// The exit status for a stop by `signal`: 128 + signal.
constexpr int StopStatus(int signal) { return 128 + signal; }

// Calls `onStop` once on the calling thread's event loop (which needs a
// QCoreApplication) when the first stop signal arrives, or has arrived.
void WatchStopSignals(std::function<void()> onStop);

// Forgets the signal received, as if none had come (for tests, which raise
// one and go on).
void ForgetStopSignal();

// "SIGTERM", "SIGINT", "SIGHUP".
const char* StopSignalName(int signal);

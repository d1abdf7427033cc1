// What the sanitizers are told to leave alone, built into every program of the
// station so that a sanitizer build needs no options. Unused otherwise.

// Debian's Qt is not built for ThreadSanitizer: its own locks are invisible to
// it, so the allocations and frees that Qt makes on its pooled threads look like
// races. The station's code stays fully checked; only calls made from inside Qt
// are ignored.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libQt6Sql.so.6\n"
         "called_from_lib:libqsqlite.so\n"
         "called_from_lib:libsqlite3.so.0\n"
         // Closing two SQLite connections on two threads: SQLite's per-connection
         // mutex lives in memory that Qt's SQL layer frees and reuses behind its
         // own locks, so its release looks like one from the wrong thread.
         "mutex:RecordStore::~RecordStore\n";
}

// Allocations that the font library below Qt keeps for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The list of suppressions used would end every program's stderr, which the
// station's own tests read; a report still prints in full.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

// A test that starts a helper program (the PostgreSQL server's script, the
// station) forks a process whose record store already runs its deadline's
// thread; the child only execs. ThreadSanitizer would end such a child.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

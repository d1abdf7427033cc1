#pragma once
// The plant's result hook (result-hook = COMMAND ARGS...): every record, once
// journaled, is handed to the command as one line of JSON (RecordJson) on its
// standard input, the command started directly (never through a shell) and
// bounded by its timeout.
//
// The hook has a journal of its own, like a database: a file in the journal
// folder, named after the command, that takes each record on the recorder's
// thread right after the destination's journal did (Take), so that a crash
// loses no more than it loses of the records. Its file is named hook-*.sqlite,
// so that the recorder never takes it for a destination's journal.
//
// A thread of its own delivers oldest first, at least once: a record leaves
// the hook's journal only once the command exited 0 for it. A failure (another
// exit status, a signal, no answer in time, cannot start) is tried again after
// 1 s, then 2 s, 4 s... up to 5 min, the later records waiting behind it; a
// new record or Nudge does not cut a wait short. The outcome of each delivery
// is kept in the hook's journal. The hook never holds up a run; closing gives
// it a wait at most, and what it did not deliver is delivered at the next start.
//
// What it says goes to `Settings::say` (by default stderr, each line after
// "tarvel-station: result hook: "), among it the command's stderr, line by line.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/RunRecord.h"

class Journal;
namespace platform {
class LeavableThread;
}

// The command's words as a result-hook setting writes them
// (platform::JoinCommandWords): a word with a blank, a quote or a backslash,
// or an empty one, in double quotes. The hook's journal is named after it.
QString CommandText(const std::vector<std::string>& command);
// The hook's journal of `command` in `folder`, and the hooks' journals there.
QString HookJournalPath(const QString& folder, const std::vector<std::string>& command);
QStringList HookJournalFiles(const QString& folder);
// Hooks' journals that were moved aside (damaged, or refused).
QStringList MovedAsideHookFiles(const QString& folder);

// What a hook's journal holds, as `tarvel-station records spool` shows it.
struct HookJournalState {
  QString command;  // CommandText of the command
  qint64 waiting = 0;
  // The last delivery: its record, when (RecordTime) and its outcome
  // (platform::Describe's words); empty before the first.
  QString lastId;
  QString lastAt;
  QString lastOutcome;
};
// Read-only; nullopt with `error` when the file cannot be read.
std::optional<HookJournalState> ReadHookJournal(const QString& path, QString& error);
// What `records spool` shows of the hooks' journals in `folder`: a line for
// each, under "Result hooks:"; empty when there is none.
QString HookJournalsText(const QString& folder);

class ResultHook {
 public:
  struct Settings {
    std::vector<std::string> command;  // the program's absolute path, then its arguments
    QString journalFolder;
    std::chrono::milliseconds timeout{30000};
    // The wait after a failure: the first, doubled after each further failure up to the longest.
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{300000};
    // Lines of the command's stderr passed on after each delivery; the rest are counted.
    int stderrLines = 20;
    // Says a line (without the prefix and the line end), from either thread.
    // Empty: "tarvel-station: result hook: LINE" on stderr.
    std::function<void(const QString& line)> say;
  };

  // What the delivering thread has done.
  struct Status {
    qint64 attempts = 0;   // deliveries tried in this start
    qint64 delivered = 0;  // records the command took (exit status 0)
    qint64 waiting = 0;    // records in the hook's journal
    int failures = 0;      // failures in a row; a wait before the next try when > 0
    bool delivering = false;
    bool ended = false;  // the thread ended (or cannot keep a journal)
  };

  // Starts the delivering thread, which opens the journal and delivers what
  // an earlier start left.
  explicit ResultHook(Settings settings);
  // Close(0).
  ~ResultHook();
  ResultHook(const ResultHook&) = delete;
  ResultHook& operator=(const ResultHook&) = delete;

  // One thread at a time (the recorder's): puts the record in the hook's
  // journal, one commit, and tells the delivering thread.
  void Take(const RunRecord& record);
  // Delivers what waits now, unless a failure's wait is not over.
  void Nudge();
  // Takes nothing more; the delivering thread goes on with what waits for at
  // most `wait`, ends at once when it would wait after a failure, and is left
  // to end on its own (what it was delivering stays in the journal) when the
  // wait runs out. Says how many records wait for the next start.
  void Close(std::chrono::milliseconds wait);

  Status Now() const;
  // Waits, at most `limit`, until `done` holds; false when the limit came first.
  bool WaitUntil(const std::function<bool(const Status&)>& done,
                 std::chrono::milliseconds limit = std::chrono::minutes(5)) const;

  const QString& JournalFile() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::LeavableThread> delivering_;
  std::unique_ptr<Journal> writer_;  // Take's, on the recorder's thread
  bool closed_ = false;
};

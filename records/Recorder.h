#pragma once
// Keeps the record of every run, so that neither a database that is slow,
// away or refusing nor a crash of the station loses one. Two threads of its
// own, so that the window never waits on either:
// - the recorder's thread commits each record handed over to the journal of
//   its destination (Journal) at once, one synchronous commit each;
// - the forwarding thread sends the journal's records, oldest first, to the
//   database they were made for, and takes each out of the journal only once
//   the database has it: at start, after each record, before each run (Nudge)
//   and once a minute. Records carry their id as key, so forwarding twice
//   stores once.
// A crash loses at most the record being handed over. A database that does
// not answer holds up only the forwarding thread; closing gives it a few
// seconds at most and leaves the rest in the journal.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "records/RecordsTarget.h"
#include "records/RunRecord.h"

class ResultHook;
namespace platform {
class LeavableThread;
}

class Recorder {
 public:
  struct Settings {
    RecordsTarget target;
    QString journalFolder;
    std::chrono::milliseconds retryInterval{60000};
    // How long closing waits for forwarding before it leaves the rest in the journal.
    std::chrono::milliseconds closingWait{3000};
    // An SQLite target only: the days of runs kept, older ones pruned when
    // forwarding starts and then daily, in small batches between records
    // (records/Prune.h); 0 keeps every run.
    int keepDays = 0;
    std::chrono::hours pruneInterval{24};
    // The plant's result hook (records/ResultHook.h), when set: takes each
    // record right after the journal, on the recorder's thread; nudged with
    // forwarding; closed within the closing wait.
    std::shared_ptr<ResultHook> resultHook;
  };
  // What the station tells the operator, from either thread: records waiting
  // in the journal, and when `problem` is not empty, why, once each time
  // storing starts to fail, a record is set aside, or a record is lost.
  using Report = std::function<void(int waiting, const QString& problem)>;

  Recorder(Settings settings, Report report);
  // Close().
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Any thread; returns at once.
  void Submit(RunRecord record);
  // Forward the journal now.
  void Nudge();
  // Waits until every record submitted so far is in the journal (or, with no
  // journal to take it, has been handed to the database).
  void WaitJournaled();
  // Waits, at most `limit`, until every record submitted so far is journaled
  // and a forwarding after it has ended, every report of both made. False
  // when the limit came first.
  bool Flush(std::chrono::milliseconds limit = std::chrono::hours(24));
  // Journals what is left, gives forwarding the closing wait at most, and
  // stops: forwarding then stops at its next record, a statement waiting on
  // PostgreSQL ends, and the thread gets a second to end; one still connecting
  // is left to the process's end, its records safe in the journal. Reports
  // nothing after.
  void Close();
  // The same, for a caller that has spent the closing wait already (a Flush
  // of that long): forwarding gets `wait` more. What it reports names the
  // closing wait.
  void Close(std::chrono::milliseconds wait);

  // Records waiting in this destination's journal as last counted, and set aside there.
  int Waiting() const;
  int SetAside() const;
  // Records in the journals of other destinations when the recorder started.
  int ElsewhereWaiting() const;
  // Records neither journaled nor stored.
  int Lost() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread journaling_;
  std::unique_ptr<platform::LeavableThread> forwarding_;
  bool closed_ = false;
};

#pragma once
// Stores finished runs on a thread of its own, so that a slow or absent
// database never holds up the window. A record the database cannot take goes
// to the spool, a local SQLite file, and is forwarded oldest first when the
// database answers again: before each run (Nudge) and once a minute. Records
// carry their id as key, so forwarding twice stores once.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "records/RecordsTarget.h"
#include "records/RunRecord.h"

class RecordStore;

class Recorder {
 public:
  struct Settings {
    RecordsTarget target;
    QString spoolPath;
    std::chrono::milliseconds retryInterval{60000};
  };
  // What the station tells the operator, called on the recorder's thread:
  // records waiting in the spool, and when `problem` is not empty, why, once
  // each time storing starts to fail or a record is lost.
  using Report = std::function<void(int waiting, const QString& problem)>;

  Recorder(Settings settings, Report report);
  // Stores or spools what was submitted, then stops.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Any thread; returns at once.
  void Submit(RunRecord record);
  // Forward the spool now.
  void Nudge();
  // Waits until every record submitted so far is stored or spooled, and a
  // forwarding asked for has been tried.
  void Flush();

  // Records waiting in the spool as last seen.
  int Waiting() const;
  // Records that could be neither stored nor spooled.
  int Lost() const;

 private:
  void Work();
  void Cycle(std::deque<RunRecord>& batch);
  bool Forward();
  bool OpenSpool(QString& error);
  void Tell(const QString& problem);
  void CountSpool();
  // The database refused a record: said once an outage, until it stores again.
  void StoreFailed(const QString& error);

  Settings settings_;
  Report report_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<RunRecord> queue_;
  bool nudged_ = true;  // the first cycle counts and forwards what an earlier session left
  bool stopping_ = false;
  bool busy_ = false;
  int waiting_ = 0;
  int lost_ = 0;

  // The recorder's thread only.
  std::unique_ptr<RecordStore> store_;
  std::unique_ptr<RecordStore> spool_;
  bool failing_ = false;  // storing fails since the last success; said once
  int reportedWaiting_ = -1;

  std::thread thread_;  // last: starts once the members above exist
};

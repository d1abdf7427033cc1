#include "records/Recorder.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/Thread.h"
#include "records/Journal.h"
#include "records/Prune.h"
#include "records/RecordStore.h"
#include "records/ResultHook.h"

struct Recorder::Shared {
  Settings settings;
  QString destination;
  QString journalPath;

  std::mutex mutex;
  std::condition_variable wake;     // the two threads wait on it
  std::condition_variable changed;  // the callers of Flush, WaitJournaled and Close wait on it
  std::deque<RunRecord> queue;      // handed over, not yet journaled
  std::deque<RunRecord> direct;     // no journal took them: forwarded as they are
  qint64 submitted = 0;
  qint64 handled = 0;         // journaled, or put in `direct`
  qint64 directInFlight = 0;  // taken from `direct` by the forwarding thread, not yet settled
  qint64 forwardAsked = 1;    // the first forwarding sends what an earlier session left
  qint64 forwardDone = 0;
  bool journalOpened = false;
  bool journalUsable = false;
  int journalGeneration = 0;  // a new journal file: the forwarding thread reopens it
  bool stopping = false;
  // Closing waited its time: forwarding stops at the next record (and a
  // statement waiting on PostgreSQL ends), so that its thread ends while the
  // process is still whole rather than run on through the process's exit.
  bool abandoned = false;
  RecordStore* forwardingStore = nullptr;  // the forwarding thread's, while it runs
  bool journalingEnded = false;
  bool forwardingEnded = false;
  int waiting = 0;
  int setAside = 0;
  int elsewhere = 0;
  int lost = 0;

  std::mutex reportMutex;  // held while a report runs, so that Close waits for it
  Report report;
  int reportedWaiting = -1;

  void Tell(const QString& problem) {
    int now;
    {
      std::lock_guard lock(mutex);
      now = waiting;
    }
    std::lock_guard lock(reportMutex);
    if (problem.isEmpty() && now == reportedWaiting) return;
    reportedWaiting = now;
    if (report) report(now, problem);
  }

  void Lose(const RunRecord& record, const QString& why) {
    {
      std::lock_guard lock(mutex);
      ++lost;
    }
    Tell(QStringLiteral("run %1 not recorded: %2").arg(record.id, why));
  }
};

namespace {

using Shared = Recorder::Shared;

// How long closing waits, after the closing wait, for a forwarding thread that
// was told to stop: one still connecting is left behind after it, and the
// message then names the whole wait.
constexpr std::chrono::seconds kStopMoment{1};

// A backlog goes to the database in batches of at most this many records,
// each read from the journal in a few statements, sent in a few statements of
// many rows and stored in one transaction. A batch the database refuses goes
// again one by one, so that only the record refused is set aside.
constexpr int kBatchRecords = 100;

// Records kept in the journals of other destinations.
int CountElsewhere(const Shared& s) {
  int n = 0;
  for (const QString& path : JournalFiles(s.settings.journalFolder)) {
    if (path == s.journalPath) continue;
    Journal other(path, QString(), RecordStore::Access::Read);
    QString error, notice;
    if (!other.Open(error, notice)) continue;
    if (const auto c = other.Count(error)) n += static_cast<int>(c->waiting + c->setAside);
  }
  return n;
}

void Journaling(const std::shared_ptr<Shared>& s) {
  Journal journal(s->journalPath, s->destination);
  bool told = false;  // that the journal cannot be kept: once until it can
  auto open = [&] {
    QString error, notice;
    const bool ok = journal.Open(error, notice);
    if (!notice.isEmpty()) s->Tell(notice);
    if (ok) {
      told = false;
    } else if (!told) {
      told = true;
      s->Tell(QStringLiteral("cannot keep the journal %1 (%2); records go straight to %3")
                  .arg(s->journalPath, error, s->settings.target.Name()));
    }
    return ok;
  };
  bool usable = open();
  const int elsewhere = CountElsewhere(*s);
  if (elsewhere > 0)
    s->Tell(QStringLiteral("%1 run record(s) wait in the journals of other databases and stay "
                           "there; `tarvel-station records spool` lists them")
                .arg(elsewhere));
  {
    std::lock_guard lock(s->mutex);
    s->journalOpened = true;
    s->journalUsable = usable;
    s->elsewhere = elsewhere;
  }
  s->wake.notify_all();
  for (;;) {
    RunRecord record;
    {
      std::unique_lock lock(s->mutex);
      s->wake.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
      if (s->queue.empty()) break;
      record = std::move(s->queue.front());
      s->queue.pop_front();
    }
    bool kept = false;
    bool renewed = false;
    if (!usable) usable = renewed = open();
    if (usable) {
      QString error;
      kept = journal.Add(record, error);
      if (!kept && journal.Damaged()) {
        journal.Close();
        usable = renewed = open();
        if (usable) kept = journal.Add(record, error);
      }
      if (!kept && usable)
        s->Tell(QStringLiteral("cannot write the journal %1 (%2); run %3 goes straight to %4")
                    .arg(s->journalPath, error, record.id, s->settings.target.Name()));
    }
    if (s->settings.resultHook) s->settings.resultHook->Take(record);
    {
      std::lock_guard lock(s->mutex);
      if (!kept) s->direct.push_back(std::move(record));
      ++s->handled;
      ++s->forwardAsked;
      s->journalUsable = usable;
      if (renewed) ++s->journalGeneration;
    }
    s->wake.notify_all();
    s->changed.notify_all();
  }
  {
    std::lock_guard lock(s->mutex);
    s->journalingEnded = true;
  }
  s->changed.notify_all();
  s->wake.notify_all();
}

class Forwarder {
 public:
  explicit Forwarder(std::shared_ptr<Shared> s)
      : s_(std::move(s)), store_(s_->settings.target), journal_(s_->journalPath, s_->destination) {}

  void Run() {
    {
      std::unique_lock lock(s_->mutex);
      s_->forwardingStore = &store_;
      s_->wake.wait(lock, [&] { return s_->journalOpened; });
    }
    for (;;) {
      qint64 asked;
      std::deque<RunRecord> direct;
      bool usable;
      int generation;
      {
        std::unique_lock lock(s_->mutex);
        const auto due = [&] {
          return s_->stopping || s_->forwardAsked > s_->forwardDone || !s_->direct.empty();
        };
        s_->wake.wait_for(lock, s_->settings.retryInterval, due);
        if (s_->abandoned || (s_->stopping && s_->journalingEnded &&
                              s_->forwardAsked <= s_->forwardDone && s_->direct.empty()))
          break;
        if (s_->stopping && !s_->journalingEnded) {
          // Let the recorder's thread journal what is left first.
          s_->wake.wait(lock, [&] { return s_->journalingEnded; });
        }
        asked = s_->forwardAsked;
        direct.swap(s_->direct);
        s_->directInFlight = static_cast<qint64>(direct.size());
        usable = s_->journalUsable;
        generation = s_->journalGeneration;
      }
      StoreDirect(direct);
      if (usable) ForwardJournal(generation);
      Prune();
      // Its reports are made before it counts as done: a caller of Flush
      // reads what this forwarding told once Flush returns.
      s_->Tell(QString());
      {
        std::lock_guard lock(s_->mutex);
        s_->forwardDone = std::max(s_->forwardDone, asked);
      }
      s_->changed.notify_all();
    }
    {
      std::lock_guard lock(s_->mutex);
      s_->forwardingStore = nullptr;
      s_->forwardingEnded = true;
    }
    s_->changed.notify_all();
  }

 private:
  // Records that no journal took: one try each, then they are lost.
  void StoreDirect(std::deque<RunRecord>& records) {
    for (const RunRecord& record : records) {
      if (Abandoned()) return;  // closing counts the rest as not recorded
      QString error;
      if (store_.Store(record, error) == RecordStore::StoreResult::Failed)
        s_->Lose(record, QStringLiteral("%1 cannot take it (%2) and no journal keeps it")
                             .arg(s_->settings.target.Name(), error));
      std::lock_guard lock(s_->mutex);
      --s_->directInFlight;
    }
  }

  // The database cannot take records now: said once, until it stores again.
  void StoreFailed(const QString& error) {
    if (failing_ || Abandoned()) return;  // closing says why itself
    failing_ = true;
    const QString name = s_->settings.target.Name();
    if (store_.LastFailure() == RecordStore::Failure::Setup) {
      s_->Tell(QStringLiteral("cannot store run records in %1, a setup problem: %2; fix the "
                              "database's user, its password (PGPASSWORD or ~/.pgpass), the "
                              "server's pg_hba.conf or the station's version; keeping them in "
                              "the journal %3")
                   .arg(name, error, s_->journalPath));
    } else {
      s_->Tell(QStringLiteral("cannot store run records in %1 (%2); keeping them in the journal "
                              "%3 until it answers")
                   .arg(name, error, s_->journalPath));
    }
  }

  void ForwardJournal(int generation) {
    QString error;
    if (generation != generation_ || !journal_.IsOpen()) {
      journal_.Close();
      if (!journal_.Reopen(error)) return;
      generation_ = generation;
    }
    for (bool more = true; more;) {
      if (Abandoned()) return;  // the rest waits in the journal
      const std::optional<QStringList> ids = journal_.Waiting(kBatchRecords, error);
      if (!ids || ids->isEmpty()) break;
      // A batch: the oldest records, read together.
      std::optional<std::vector<RunRecord>> loaded = journal_.LoadAll(*ids, error);
      if (!loaded || loaded->empty()) break;
      const std::vector<RunRecord>& batch = *loaded;
      QStringList batchIds;
      for (const RunRecord& record : batch) batchIds.append(record.id);
      if (batch.size() > 1) {
        if (Abandoned()) return;
        if (store_.StoreAll(batch, error)) {
          failing_ = false;
          // Stored: only now leaves the journal, the whole batch in one commit.
          if (!journal_.Remove(batchIds, error)) more = false;
          continue;
        }
        if (store_.LastFailure() != RecordStore::Failure::Refused) {
          StoreFailed(error);
          break;
        }
        // One of them is refused: one by one, so that it alone is set aside.
      }
      for (size_t i = 0; i < batch.size(); ++i) {
        if (Abandoned()) return;  // the rest waits in the journal
        const QString& id = batchIds[static_cast<qsizetype>(i)];
        const RunRecord* record = &batch[i];
        if (store_.Store(*record, error) != RecordStore::StoreResult::Failed) {
          failing_ = false;
          // Stored (or stored before a crash last time): only now leaves the journal.
          if (!journal_.Remove(id, error)) more = false;
        } else if (store_.LastFailure() == RecordStore::Failure::Refused) {
          const QString reason = error;
          if (!journal_.SetAside(id, reason, error)) more = false;
          s_->Tell(QStringLiteral("run %1 set aside in the journal %2: %3 refused it (%4); "
                                  "forwarding goes on with the next")
                       .arg(id, s_->journalPath, s_->settings.target.Name(), reason));
        } else {
          StoreFailed(error);
          more = false;
        }
        if (!more) break;
      }
    }
    if (const auto counts = journal_.Count(error)) {
      std::lock_guard lock(s_->mutex);
      s_->waiting = static_cast<int>(counts->waiting);
      s_->setAside = static_cast<int>(counts->setAside);
    }
  }

  bool Abandoned() const {
    std::lock_guard lock(s_->mutex);
    return s_->abandoned;
  }

  // The station's own file keeps its last days of runs: pruned when
  // forwarding starts and then once a day, in batches between which a closing
  // station stops it (the next start goes on).
  void Prune() {
    const Recorder::Settings& settings = s_->settings;
    if (settings.keepDays <= 0 || settings.target.kind != RecordsTarget::Kind::SQLite) return;
    const auto now = std::chrono::steady_clock::now();
    if (pruned_ && now < nextPrune_) return;
    pruned_ = true;
    nextPrune_ = now + settings.pruneInterval;
    // Today and the days before it, keepDays in all.
    const QDate before = QDateTime::currentDateTimeUtc().date().addDays(1 - settings.keepDays);
    PruneSettings prune;
    prune.goOn = [this] {
      std::lock_guard lock(s_->mutex);
      return !s_->stopping && !s_->abandoned;
    };
    QString error;
    if (!PruneBefore(store_, before, error, prune))
      s_->Tell(QStringLiteral("cannot remove the runs started before %1 from %2 (%3); trying "
                              "again in a day")
                   .arg(before.toString(Qt::ISODate), settings.target.Name(), error));
  }

  std::shared_ptr<Shared> s_;
  RecordStore store_;
  Journal journal_;
  int generation_ = -1;
  bool failing_ = false;
  bool pruned_ = false;
  std::chrono::steady_clock::time_point nextPrune_;
};

}  // namespace

Recorder::Recorder(Settings settings, Report report) : shared_(std::make_shared<Shared>()) {
  shared_->settings = std::move(settings);
  shared_->destination = DestinationKey(shared_->settings.target);
  shared_->journalPath = JournalPath(shared_->settings.journalFolder, shared_->destination);
  shared_->report = std::move(report);
  journaling_ = std::thread([s = shared_] { Journaling(s); });
  forwarding_ = std::make_unique<platform::LeavableThread>([s = shared_] { Forwarder(s).Run(); });
}

Recorder::~Recorder() { Close(); }

void Recorder::Submit(RunRecord record) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(std::move(record));
    ++shared_->submitted;
  }
  shared_->wake.notify_all();
}

void Recorder::Nudge() {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->forwardAsked;
  }
  shared_->wake.notify_all();
  if (shared_->settings.resultHook) shared_->settings.resultHook->Nudge();
}

void Recorder::WaitJournaled() {
  std::unique_lock lock(shared_->mutex);
  const qint64 target = shared_->submitted;
  shared_->changed.wait(lock,
                        [&] { return shared_->handled >= target || shared_->journalingEnded; });
}

bool Recorder::Flush(std::chrono::milliseconds limit) {
  Shared& s = *shared_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(s.mutex);
  const qint64 target = s.submitted;
  if (!s.changed.wait_until(lock, deadline,
                            [&] { return s.handled >= target || s.journalingEnded; }))
    return false;
  const qint64 asked = ++s.forwardAsked;
  s.wake.notify_all();
  return s.changed.wait_until(lock, deadline,
                              [&] { return s.forwardDone >= asked || s.forwardingEnded; });
}

void Recorder::Close() { Close(shared_->settings.closingWait); }

void Recorder::Close(std::chrono::milliseconds wait) {
  if (closed_) return;
  closed_ = true;
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.wake.notify_all();
  journaling_.join();  // the local journal only
  const auto hookDeadline = std::chrono::steady_clock::now() + wait;
  bool ended;
  bool inTime;
  {
    std::unique_lock lock(s.mutex);
    inTime = ended = s.changed.wait_for(lock, wait, [&] { return s.forwardingEnded; });
    if (!inTime) {
      // Forwarding stops at its next record, a statement waiting on the
      // server ends now, and the thread gets a moment to end.
      s.abandoned = true;
      if (s.forwardingStore) s.forwardingStore->GiveUp();
      s.wake.notify_all();
      ended = s.changed.wait_for(lock, kStopMoment, [&] { return s.forwardingEnded; });
    }
  }
  // Still connecting to a database that does not answer when not ended: the
  // thread keeps only what it shares with us alive, and the journal keeps its
  // records. Until it ends, the station ends without tearing down what it holds.
  forwarding_->Close(ended);
  if (!inTime) {
    qint64 unkept;
    {
      std::lock_guard lock(s.mutex);
      unkept = static_cast<qint64>(s.direct.size()) + s.directInFlight;
      s.lost += static_cast<int>(unkept);
    }
    s.Tell(QStringLiteral("%1 did not answer within %2 s of closing; what was not sent waits in "
                          "the journal %3 for the next start")
               .arg(s.settings.target.Name())
               .arg(std::chrono::duration<double>(s.settings.closingWait +
                                                  (ended ? std::chrono::milliseconds(0)
                                                         : std::chrono::milliseconds(kStopMoment)))
                        .count())
               .arg(s.journalPath));
    if (unkept > 0)
      s.Tell(QStringLiteral("%1 run record(s) not recorded: %2 did not answer in time and no "
                            "journal keeps them")
                 .arg(unkept)
                 .arg(s.settings.target.Name()));
  }
  // The hook delivered all along; it gets what is left of the closing wait.
  if (s.settings.resultHook)
    s.settings.resultHook->Close(std::max(std::chrono::milliseconds(0),
                                          std::chrono::duration_cast<std::chrono::milliseconds>(
                                              hookDeadline - std::chrono::steady_clock::now())));
  std::lock_guard lock(s.reportMutex);
  s.report = nullptr;
}

int Recorder::Waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->waiting;
}

int Recorder::SetAside() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->setAside;
}

int Recorder::ElsewhereWaiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->elsewhere;
}

int Recorder::Lost() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->lost;
}

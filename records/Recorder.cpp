#include "records/Recorder.h"

#include <QFile>

#include "records/RecordStore.h"

Recorder::Recorder(Settings settings, Report report)
    : settings_(std::move(settings)), report_(std::move(report)), thread_([this] { Work(); }) {}

Recorder::~Recorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Recorder::Submit(RunRecord record) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(record));
  }
  wake_.notify_all();
}

void Recorder::Nudge() {
  {
    std::lock_guard lock(mutex_);
    nudged_ = true;
  }
  wake_.notify_all();
}

void Recorder::Flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_ && !nudged_; });
}

int Recorder::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

int Recorder::Lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

void Recorder::Work() {
  store_ = std::make_unique<RecordStore>(settings_.target);
  RecordsTarget spool;
  spool.kind = RecordsTarget::Kind::SQLite;
  spool.path = settings_.spoolPath;
  spool_ = std::make_unique<RecordStore>(spool);
  // Records left waiting by an earlier session are counted and forwarded at once.
  bool first = true;
  for (;;) {
    std::deque<RunRecord> batch;
    {
      std::unique_lock lock(mutex_);
      if (!first) {
        wake_.wait_for(lock, settings_.retryInterval,
                       [this] { return stopping_ || nudged_ || !queue_.empty(); });
      }
      first = false;
      batch.swap(queue_);
      nudged_ = false;
      busy_ = true;
    }
    Cycle(batch);
    bool stop;
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
      stop = stopping_ && queue_.empty();
    }
    idle_.notify_all();
    if (stop) break;
  }
  store_.reset();
  spool_.reset();
}

bool Recorder::OpenSpool(QString& error) { return spool_->IsOpen() || spool_->Open(error); }

void Recorder::Tell(const QString& problem) {
  int waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = waiting_;
  }
  if (problem.isEmpty() && waiting == reportedWaiting_) return;
  reportedWaiting_ = waiting;
  if (report_) report_(waiting, problem);
}

void Recorder::CountSpool() {
  int waiting = 0;
  QString error;
  if (QFile::exists(settings_.spoolPath) && OpenSpool(error)) {
    if (const auto n = spool_->Count(error)) waiting = static_cast<int>(*n);
  }
  std::lock_guard lock(mutex_);
  waiting_ = waiting;
}

void Recorder::StoreFailed(const QString& error) {
  if (failing_) return;
  failing_ = true;
  CountSpool();
  Tell(QStringLiteral("cannot store run records in %1 (%2); keeping them in %3 until it answers")
           .arg(settings_.target.Name(), error, settings_.spoolPath));
}

// Sends the spooled records oldest first; true when the spool is empty.
bool Recorder::Forward() {
  if (!QFile::exists(settings_.spoolPath)) return true;
  QString error;
  if (!OpenSpool(error)) return false;
  for (;;) {
    const std::optional<QStringList> ids = spool_->OldestIds(50, error);
    if (!ids) return false;
    if (ids->isEmpty()) return true;
    for (const QString& id : *ids) {
      const std::optional<RunRecord> record = spool_->Load(id, error);
      if (!record) return false;
      if (store_->Store(*record, error) == RecordStore::StoreResult::Failed) {
        StoreFailed(error);
        return false;
      }
      // Stored (or stored before a crash last time): only now leaves the spool.
      if (!spool_->Remove(id, error)) return false;
    }
  }
}

void Recorder::Cycle(std::deque<RunRecord>& batch) {
  bool spoolEmpty = Forward();
  for (RunRecord& record : batch) {
    QString error;
    if (spoolEmpty) {
      if (store_->Store(record, error) != RecordStore::StoreResult::Failed) {
        failing_ = false;
        continue;
      }
      spoolEmpty = false;
      StoreFailed(error);
    }
    QString spoolError;
    if (!OpenSpool(spoolError) ||
        spool_->Store(record, spoolError) == RecordStore::StoreResult::Failed) {
      {
        std::lock_guard lock(mutex_);
        ++lost_;
      }
      Tell(QStringLiteral("run %1 not recorded: cannot write the spool %2 (%3)")
               .arg(record.id, settings_.spoolPath, spoolError));
    }
  }
  if (spoolEmpty) failing_ = false;
  CountSpool();
  Tell(QString());
}

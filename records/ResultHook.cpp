#include "records/ResultHook.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/ChildProcess.h"
#include "platform/CommandWords.h"
#include "platform/Thread.h"
#include "records/Journal.h"
#include "records/RecordStore.h"
#include "records/RecordText.h"

namespace {

const QLatin1String HookPrefix("hook-");
const QLatin1String HookSuffix(".sqlite");
// What a hook's journal names as its destination, before the command's words:
// no database's key starts so.
const QLatin1String HookDestination("hook:");
// The deliveries kept in a hook's journal, the latest.
constexpr int kDeliveriesKept = 1000;
// Bytes kept of what the command prints on each of stdout and stderr, and
// characters of one line of its stderr passed on.
constexpr size_t kOutputKept = 16 * 1024;
constexpr qsizetype kLineKept = 200;
// How long closing waits for a thread that is not waiting for its command to
// end: a few statements on its journal.
constexpr std::chrono::seconds kEndingMoment{10};

RecordsTarget FileTarget(const QString& path) {
  RecordsTarget t;
  t.kind = RecordsTarget::Kind::SQLite;
  t.path = path;
  return t;
}

QString Seconds(std::chrono::milliseconds ms) {
  return QString::number(static_cast<double>(ms.count()) / 1000.0);
}

}  // namespace

QString CommandText(const std::vector<std::string>& command) {
  return QString::fromStdString(platform::JoinCommandWords(command));
}

QString HookJournalPath(const QString& folder, const std::vector<std::string>& command) {
  const QByteArray hash =
      QCryptographicHash::hash((HookDestination + CommandText(command)).toUtf8(),
                               QCryptographicHash::Sha256)
          .toHex();
  return folder + QLatin1Char('/') + HookPrefix + QString::fromLatin1(hash.left(16)) + HookSuffix;
}

QStringList HookJournalFiles(const QString& folder) {
  QStringList files;
  for (const QString& name : QDir(folder).entryList({HookPrefix + QStringLiteral("*") + HookSuffix},
                                                    QDir::Files | QDir::Hidden, QDir::Name))
    files.append(folder + QLatin1Char('/') + name);
  return files;
}

QStringList MovedAsideHookFiles(const QString& folder) {
  QStringList files;
  for (const QString& name : QDir(folder).entryList(
           {HookPrefix + QStringLiteral("*.damaged-*"), HookPrefix + QStringLiteral("*.refused-*")},
           QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
    if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm")))
      files.append(folder + QLatin1Char('/') + name);
  }
  return files;
}

std::optional<HookJournalState> ReadHookJournal(const QString& path, QString& error) {
  Journal journal(path, QString(), RecordStore::Access::Read);
  QString notice;
  if (!journal.Open(error, notice)) return std::nullopt;
  const std::optional<QString> destination = journal.Destination(error);
  if (!destination) return std::nullopt;
  const std::optional<Journal::Counts> counts = journal.Count(error);
  if (!counts) return std::nullopt;
  HookJournalState state;
  state.command = destination->startsWith(HookDestination)
                      ? destination->mid(HookDestination.size())
                      : *destination;
  state.waiting = counts->waiting;
  RecordStore store(FileTarget(path), RecordStore::Access::Read);
  auto q = store.Exec(
      QStringLiteral("SELECT id, at, outcome FROM hook_deliveries ORDER BY rowid DESC LIMIT 1"), {},
      error);
  if (!q) return std::nullopt;
  if (q->next()) {
    state.lastId = q->value(0).toString();
    state.lastAt = q->value(1).toString();
    state.lastOutcome = q->value(2).toString();
  }
  return state;
}

QString HookJournalsText(const QString& folder) {
  const QStringList files = HookJournalFiles(folder);
  if (files.isEmpty()) return {};
  QString text = QStringLiteral("Result hooks:\n");
  for (const QString& path : files) {
    QString error;
    const std::optional<HookJournalState> h = ReadHookJournal(path, error);
    if (!h) {
      text +=
          QStringLiteral("  (%1 cannot be read: %2)\n").arg(EscapedText(path), EscapedText(error));
      continue;
    }
    const QString last =
        h->lastAt.isEmpty()
            ? QStringLiteral("no delivery yet")
            : QStringLiteral("last delivery %1: %2 (record %3)")
                  .arg(EscapedText(h->lastAt), EscapedText(h->lastOutcome), EscapedText(h->lastId));
    text += QStringLiteral("  %1: %2 record(s) waiting; %3\n")
                .arg(EscapedText(h->command))
                .arg(h->waiting)
                .arg(last);
  }
  return text;
}

struct ResultHook::Shared {
  Settings settings;
  QString path;
  QString destination;

  mutable std::mutex mutex;
  std::condition_variable wake;             // the delivering thread waits on it
  mutable std::condition_variable changed;  // WaitUntil and Close wait on it
  bool opened = false;                      // the delivering thread has checked the journal
  bool usable = false;
  bool work = true;  // records may wait: the first look delivers what an earlier start left
  bool stopping = false;
  bool abandoned = false;  // closing's wait ran out: the thread ends without a word
  bool inCommand = false;  // the thread waits for the command
  Status status;

  std::mutex sayMutex;  // held while a line is said, so that Close waits for it
  // Held while a record goes into the journal or out of it and the status's
  // count of those waiting is set, so that the count is the journal's.
  std::mutex countMutex;

  void Say(const QString& line) {
    std::lock_guard lock(sayMutex);
    {
      std::lock_guard state(mutex);
      if (abandoned) return;
    }
    if (settings.say) {
      settings.say(line);
    } else {
      std::fprintf(stderr, "tarvel-station: result hook: %s\n", line.toUtf8().constData());
      std::fflush(stderr);
    }
  }

  template <typename Change>
  void Update(Change change) {
    {
      std::lock_guard lock(mutex);
      change(status);
    }
    changed.notify_all();
  }
};

namespace {

using Shared = ResultHook::Shared;

class Deliverer {
 public:
  explicit Deliverer(std::shared_ptr<Shared> s)
      : s_(std::move(s)), journal_(s_->path, s_->destination), outcomes_(FileTarget(s_->path)) {
    outcomes_.KeepSummaries(false);
  }

  void Run() {
    const bool usable = Open();
    {
      std::lock_guard lock(s_->mutex);
      s_->opened = true;
      s_->usable = usable;
      if (!usable) s_->status.ended = true;
    }
    s_->changed.notify_all();
    if (!usable) return;
    while (Next()) Deliver();
    CountWaiting();  // for closing to say
    s_->Update([](ResultHook::Status& st) { st.ended = true; });
  }

 private:
  bool Open() {
    QString error, notice;
    const bool ok = journal_.Open(error, notice) && outcomes_.Open(error) &&
                    outcomes_
                        .Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS hook_deliveries"
                                             " (id TEXT NOT NULL, at TEXT NOT NULL,"
                                             " outcome TEXT NOT NULL)"),
                              {}, error)
                        .has_value();
    if (!notice.isEmpty()) s_->Say(notice);
    if (!ok) {
      s_->Say(QStringLiteral("cannot keep its journal %1 (%2); records are not handed to %3")
                  .arg(s_->path, error, CommandText(s_->settings.command)));
      return false;
    }
    CountWaiting();
    return true;
  }

  void CountWaiting() {
    std::lock_guard lock(s_->countMutex);
    QString error;
    if (const auto counts = journal_.Count(error))
      s_->Update([&](ResultHook::Status& st) { st.waiting = counts->waiting; });
  }

  // Waits for what is due: false when the thread is to end.
  bool Next() {
    std::unique_lock lock(s_->mutex);
    for (;;) {
      if (s_->abandoned) return false;
      if (failures_ > 0 && std::chrono::steady_clock::now() < retryAt_) {
        // Neither a new record nor a nudge cuts the wait short; closing ends it.
        if (s_->stopping) return false;
        s_->wake.wait_until(lock, retryAt_);
        continue;
      }
      if (s_->work) break;
      if (s_->stopping) return false;
      s_->wake.wait(lock);
    }
    s_->work = false;
    return true;
  }

  // The oldest record waiting, once.
  void Deliver() {
    QString error;
    const std::optional<QStringList> ids = journal_.Waiting(1, error);
    if (ids && ids->isEmpty()) return;  // nothing waits: until the next record
    std::optional<RunRecord> record;
    if (ids) record = journal_.Load(ids->front(), error);
    if (!record) {
      Failed(QStringLiteral("cannot read its journal %1 (%2)").arg(s_->path, error));
      return;
    }
    platform::ChildProgram program;
    program.argv = s_->settings.command;
    program.input = RecordJson(*record).toStdString() + "\n";
    program.timeout = s_->settings.timeout;
    program.outputLimit = kOutputKept;
    {
      std::lock_guard lock(s_->mutex);
      // Closing gave up before the command started: the record stays.
      if (s_->abandoned) return;
      s_->inCommand = true;
      s_->status.delivering = true;
      ++s_->status.attempts;
    }
    s_->changed.notify_all();
    const platform::ChildResult result = platform::RunChild(program);
    {
      std::lock_guard lock(s_->mutex);
      s_->inCommand = false;
      // Closing did not wait for it: the record stays in the journal, the
      // journal as it is, for the next start.
      if (s_->abandoned) return;
    }
    PassOnStderr(result.err);
    const QString outcome =
        QString::fromStdString(platform::Describe(result, s_->settings.timeout));
    KeepOutcome(record->id, outcome);
    if (!result.Succeeded()) {
      Failed(QStringLiteral("record %1 not delivered: %2").arg(record->id, outcome));
      return;
    }
    // Only now does it leave the journal.
    std::unique_lock counting(s_->countMutex);
    if (!journal_.Remove(record->id, error)) {
      counting.unlock();
      Failed(QStringLiteral("record %1 delivered but not taken out of its journal %2 (%3)")
                 .arg(record->id, s_->path, error));
      return;
    }
    const std::optional<Journal::Counts> counts = journal_.Count(error);
    counting.unlock();
    // What it says comes before the status that a waiter reads.
    if (failures_ > 0)
      s_->Say(QStringLiteral("record %1 delivered after %2 attempts")
                  .arg(record->id)
                  .arg(failures_ + 1));
    failures_ = 0;
    {
      std::lock_guard lock(s_->mutex);
      s_->work = true;  // the next may wait
    }
    s_->Update([&](ResultHook::Status& st) {
      st.failures = 0;
      st.delivering = false;
      ++st.delivered;
      if (counts) st.waiting = counts->waiting;
    });
  }

  // Says why, and waits 1 s, 2 s, 4 s... up to the longest before the same record again.
  void Failed(const QString& why) {
    const ResultHook::Settings& settings = s_->settings;
    ++failures_;
    std::chrono::milliseconds wait = settings.firstRetry;
    for (int i = 1; i < failures_ && wait < settings.longestRetry; ++i) wait *= 2;
    wait = std::min(wait, settings.longestRetry);
    retryAt_ = std::chrono::steady_clock::now() + wait;
    s_->Say(QStringLiteral("%1; trying again in %2 s").arg(why, Seconds(wait)));
    {
      std::lock_guard lock(s_->mutex);
      s_->work = true;
    }
    s_->Update([&](ResultHook::Status& st) {
      st.failures = failures_;
      st.delivering = false;
    });
  }

  // The command's stderr, line by line, bounded; never into a run's logs.
  void PassOnStderr(const std::string& err) {
    QStringList lines;
    size_t from = 0;
    while (from < err.size()) {
      size_t end = err.find('\n', from);
      if (end == std::string::npos) end = err.size();
      // At most the line's first characters, a CR before its LF dropped, and
      // what a terminal would act on shown escaped, as the records commands do.
      QString line = QString::fromUtf8(err.data() + from, static_cast<qsizetype>(end - from));
      if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
      lines.append(EscapedText(line.left(kLineKept)));
      from = end + 1;
    }
    const int shown =
        std::min(static_cast<int>(lines.size()), std::max(0, s_->settings.stderrLines));
    for (int i = 0; i < shown; ++i) s_->Say(QStringLiteral("stderr: ") + lines[i]);
    if (lines.size() > shown)
      s_->Say(QStringLiteral("stderr: %1 more line(s) not shown").arg(lines.size() - shown));
  }

  void KeepOutcome(const QString& id, const QString& outcome) {
    QString error;
    outcomes_.Exec(QStringLiteral("INSERT INTO hook_deliveries (id, at, outcome) VALUES (?, ?, ?)"),
                   {id, RecordTime(QDateTime::currentDateTimeUtc()), outcome}, error);
    outcomes_.Exec(QStringLiteral("DELETE FROM hook_deliveries WHERE rowid <="
                                  " (SELECT MAX(rowid) FROM hook_deliveries) - ?"),
                   {kDeliveriesKept}, error);
  }

  std::shared_ptr<Shared> s_;
  Journal journal_;
  RecordStore outcomes_;  // the same file: the deliveries' table
  int failures_ = 0;      // in a row: a wait until retryAt_ before the next try
  std::chrono::steady_clock::time_point retryAt_;
};

}  // namespace

ResultHook::ResultHook(Settings settings) : shared_(std::make_shared<Shared>()) {
  shared_->settings = std::move(settings);
  shared_->destination = HookDestination + CommandText(shared_->settings.command);
  shared_->path = HookJournalPath(shared_->settings.journalFolder, shared_->settings.command);
  delivering_ = std::make_unique<platform::LeavableThread>([s = shared_] { Deliverer(s).Run(); });
}

ResultHook::~ResultHook() { Close(std::chrono::milliseconds(0)); }

const QString& ResultHook::JournalFile() const { return shared_->path; }

void ResultHook::Take(const RunRecord& record) {
  Shared& s = *shared_;
  bool usable;
  {
    // The delivering thread checks the journal (and moves a damaged one
    // aside) before anyone writes it.
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.opened; });
    usable = s.usable;
  }
  QString error;
  if (usable && !writer_) {
    writer_ = std::make_unique<Journal>(s.path, s.destination);
    if (!writer_->Reopen(error)) writer_.reset();
  }
  std::unique_lock counting(s.countMutex);
  if (!writer_ || !writer_->Add(record, error)) {
    counting.unlock();
    s.Say(usable ? QStringLiteral("cannot write its journal %1 (%2); record %3 is not handed to %4")
                       .arg(s.path, error, record.id, CommandText(s.settings.command))
                 : QStringLiteral("record %1 is not handed to %2: its journal %3 cannot be kept")
                       .arg(record.id, CommandText(s.settings.command), s.path));
    return;
  }
  {
    std::lock_guard lock(s.mutex);
    s.work = true;
    ++s.status.waiting;
  }
  counting.unlock();
  s.wake.notify_all();
  s.changed.notify_all();
}

void ResultHook::Nudge() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->work = true;
  }
  shared_->wake.notify_all();
}

void ResultHook::Close(std::chrono::milliseconds wait) {
  if (closed_) return;
  closed_ = true;
  Shared& s = *shared_;
  bool ended;
  qint64 waiting;
  {
    std::unique_lock lock(s.mutex);
    s.stopping = true;
    s.wake.notify_all();
    ended = s.changed.wait_for(lock, wait, [&] { return s.status.ended; });
    waiting = s.status.waiting;
  }
  if (waiting > 0)
    s.Say(QStringLiteral("%1 record(s) wait in its journal %2 for the next start")
              .arg(waiting)
              .arg(s.path));
  {
    std::lock_guard lock(s.mutex);
    s.abandoned = true;
  }
  s.wake.notify_all();
  if (!ended) {
    // Out of a command the thread ends at once, its journal closed; only a
    // command it waits for (which closing does not wait for) leaves it behind.
    std::unique_lock lock(s.mutex);
    s.changed.wait_for(lock, kEndingMoment, [&] { return s.status.ended || s.inCommand; });
    ended = s.status.ended;
  }
  // Still waiting for the command when not ended: the thread keeps only what
  // it shares with us alive, and ends without a word when the command does.
  // Until then the station ends without tearing down the journal it holds.
  delivering_->Close(ended);
  std::lock_guard lock(s.sayMutex);
  s.settings.say = nullptr;
}

ResultHook::Status ResultHook::Now() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

bool ResultHook::WaitUntil(const std::function<bool(const Status&)>& done,
                           std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return done(shared_->status); });
}

// The recorder's threads with a database that cannot take records: they wait in
// the journal, the operator is told once, and they are forwarded oldest first and
// stored once when the database answers again. The database is made
// unreachable deterministically: its folder is a plain file until the test
// removes it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVariant>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/Journal.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "tests/records/RecordsTestSupport.h"

namespace {

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocker_ = dir_.filePath(QStringLiteral("db"));
    settings_.target = SqliteTarget(blocker_ + QStringLiteral("/runs.sqlite"));
    settings_.journalFolder = dir_.filePath(QStringLiteral("journals"));
    settings_.retryInterval = std::chrono::hours(1);  // only nudges forward here
  }
  void BlockDatabase() {
    QFile f(blocker_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  void UnblockDatabase() { ASSERT_TRUE(QFile::remove(blocker_)); }

  std::unique_ptr<Recorder> Start() {
    return std::make_unique<Recorder>(settings_, [this](int waiting, const QString& problem) {
      std::lock_guard lock(mutex_);
      waiting_.push_back(waiting);
      if (!problem.isEmpty()) problems_.append(problem);
    });
  }
  QString JournalOf(const RecordsTarget& target) const {
    return JournalPath(settings_.journalFolder, DestinationKey(target));
  }
  QString Journal() const { return JournalOf(settings_.target); }
  // What the callback collected, read under its lock: Flush returns once the
  // forwarding it asked for has made its reports.
  QStringList Problems() {
    std::lock_guard lock(mutex_);
    return problems_;
  }
  int LastWaiting() {
    std::lock_guard lock(mutex_);
    return waiting_.empty() ? -1 : waiting_.back();
  }
  void ForgetProblems() {
    std::lock_guard lock(mutex_);
    problems_.clear();
  }
  // Ids in the order the database received them.
  QStringList StoredIds(const QString& path) {
    RecordStore store(SqliteTarget(path));
    QString error;
    EXPECT_TRUE(store.Open(error)) << error.toStdString();
    QSqlQuery q(store.Database());
    q.exec(QStringLiteral("SELECT id FROM runs ORDER BY rowid"));
    QStringList ids;
    while (q.next()) ids.append(q.value(0).toString());
    return ids;
  }

  QTemporaryDir dir_;
  QString blocker_;
  Recorder::Settings settings_;
  std::mutex mutex_;
  std::vector<int> waiting_;
  QStringList problems_;
};

RunRecord ShiftRun(int minute) {
  return SampleRecord(QStringLiteral("line"), QStringLiteral("SN%1").arg(minute),
                      QStringLiteral("PASS"),
                      QDateTime(QDate(2026, 12, 16), QTime(6, minute), Qt::UTC));
}

TEST_F(RecorderTest, StoresAtOnceOnAHealthyDatabase) {
  auto recorder = Start();
  const RunRecord r = ShiftRun(0);
  recorder->Submit(r);
  recorder->Flush();
  EXPECT_EQ(StoredIds(settings_.target.path), QStringList{r.id});
  EXPECT_EQ(recorder->Waiting(), 0);
  EXPECT_TRUE(Problems().isEmpty());
  EXPECT_TRUE(StoredIds(Journal()).isEmpty()) << "the journal let it go";
}

TEST_F(RecorderTest, JournalsWhileTheDatabaseIsAwayAndForwardsOldestFirstOnce) {
  BlockDatabase();
  auto recorder = Start();
  QStringList submitted;
  std::vector<RunRecord> runs;
  for (int minute = 0; minute < 3; ++minute) {
    RunRecord r = ShiftRun(minute);
    // Who tested each board and the plan's lock wait in the journal with the run.
    r.operatorName = minute == 1 ? QString() : QStringLiteral("Operator %1").arg(minute);
    r.planLocked = minute != 2;
    if (minute == 1) {  // a refused attempt waits and is forwarded with its reason
      r.verdict = RefusedVerdict;
      r.refusal = QStringLiteral("Route: SN1 is due at FINAL-2.");
      r.steps.clear();
    }
    runs.push_back(r);
    submitted.append(r.id);
    recorder->Submit(r);
    recorder->Flush();  // one run after the other, as a shift goes
  }
  EXPECT_EQ(recorder->Waiting(), 3);
  ASSERT_EQ(Problems().size(), 1) << "said once, not once per run";
  EXPECT_TRUE(Problems().first().contains(settings_.target.path));
  EXPECT_TRUE(Problems().first().contains(Journal()));
  EXPECT_EQ(StoredIds(Journal()), submitted);
  EXPECT_EQ(LastWaiting(), 3);

  UnblockDatabase();
  recorder->Nudge();
  recorder->Flush();
  EXPECT_EQ(recorder->Waiting(), 0);
  EXPECT_EQ(LastWaiting(), 0);
  EXPECT_EQ(StoredIds(settings_.target.path), submitted);
  EXPECT_TRUE(StoredIds(Journal()).isEmpty());
  {
    RecordStore store(SqliteTarget(settings_.target.path));
    QString error;
    for (const RunRecord& r : runs) {
      const std::optional<RunRecord> stored = store.Load(r.id, error);
      ASSERT_TRUE(stored) << error.toStdString();
      ExpectSameRecord(r, *stored);
    }
  }

  const RunRecord later = ShiftRun(10);
  recorder->Submit(later);
  recorder->Flush();
  EXPECT_EQ(StoredIds(settings_.target.path), submitted + QStringList{later.id});
  EXPECT_EQ(Problems().size(), 1);
}

// A power cut after the database took a record but before the journal let it
// go: the next forwarding finds it there already and only empties the journal.
TEST_F(RecorderTest, ForwardingARecordTheDatabaseAlreadyHasStoresItOnce) {
  const RunRecord r = ShiftRun(1);
  QString error, notice;
  {
    ::Journal journal(Journal(), DestinationKey(settings_.target));
    ASSERT_TRUE(journal.Open(error, notice)) << error.toStdString();
    ASSERT_TRUE(journal.Add(r, error)) << error.toStdString();
  }
  RecordStore store(settings_.target);
  ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
  store.Close();
  auto recorder = Start();  // forwards what an earlier session left at once
  recorder->Flush();
  EXPECT_EQ(StoredIds(settings_.target.path), QStringList{r.id});
  EXPECT_TRUE(StoredIds(Journal()).isEmpty());
  EXPECT_EQ(recorder->Waiting(), 0);
}

TEST_F(RecorderTest, ARecordThatCanBeNeitherStoredNorJournaledIsReportedLost) {
  BlockDatabase();
  settings_.journalFolder = blocker_ + QStringLiteral("/journals");
  auto recorder = Start();
  const RunRecord r = ShiftRun(2);
  recorder->Submit(r);
  recorder->Flush();
  EXPECT_EQ(recorder->Lost(), 1);
  const QStringList problems = Problems();
  ASSERT_EQ(problems.size(), 2);
  EXPECT_TRUE(problems[0].startsWith(QStringLiteral("cannot keep the journal ") + Journal()));
  EXPECT_TRUE(problems[1].startsWith(QStringLiteral("run %1 not recorded: ").arg(r.id)));
  EXPECT_TRUE(problems[1].contains(settings_.target.path));
}

}  // namespace

namespace {

// Two destinations in turn: each gets only its own records, and the one that
// waits is counted apart while the other works.
TEST_F(RecorderTest, EachDestinationGetsOnlyItsOwnRecords) {
  BlockDatabase();
  const RunRecord forA = ShiftRun(0);
  {
    auto a = Start();
    a->Submit(forA);
    a->Flush();
    EXPECT_EQ(a->Waiting(), 1);
  }
  const Recorder::Settings a = settings_;
  settings_.target = SqliteTarget(dir_.filePath(QStringLiteral("other.sqlite")));
  const RunRecord forB = ShiftRun(1);
  {
    auto b = Start();
    b->Submit(forB);
    b->Flush();
    EXPECT_EQ(b->ElsewhereWaiting(), 1);
  }
  EXPECT_EQ(StoredIds(settings_.target.path), QStringList{forB.id});
  EXPECT_EQ(StoredIds(JournalOf(a.target)), QStringList{forA.id}) << "left where it was";
  EXPECT_TRUE(Problems().last().contains(QLatin1String("records spool")));

  UnblockDatabase();
  settings_ = a;
  auto again = Start();
  again->Flush();
  EXPECT_EQ(StoredIds(a.target.path), QStringList{forA.id});
  EXPECT_EQ(StoredIds(dir_.filePath(QStringLiteral("other.sqlite"))), QStringList{forB.id});
}

// A record the database refuses for its content is set aside with its reason,
// said once with its id, and the records after it are forwarded.
TEST_F(RecorderTest, ARefusedRecordIsSetAsideAndTheNextForwarded) {
  {
    RecordStore store(settings_.target);
    QString error;
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    ASSERT_TRUE(QSqlQuery(store.Database())
                    .exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON runs"
                                         " WHEN NEW.serial = 'SN0' BEGIN"
                                         " SELECT RAISE(ABORT, 'serial refused'); END")));
  }
  auto recorder = Start();
  const RunRecord refused = ShiftRun(0);
  const RunRecord next = ShiftRun(1);
  recorder->Submit(refused);
  recorder->Submit(next);
  recorder->Flush();
  recorder->Nudge();
  recorder->Flush();
  EXPECT_EQ(StoredIds(settings_.target.path), QStringList{next.id});
  EXPECT_EQ(recorder->SetAside(), 1);
  EXPECT_EQ(recorder->Waiting(), 0);
  const QStringList problems = Problems();
  ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
  EXPECT_TRUE(
      problems[0].startsWith(QStringLiteral("run %1 set aside in the journal ").arg(refused.id)));
  EXPECT_TRUE(problems[0].contains(QLatin1String("serial refused")));
  ::Journal journal(Journal(), QString(), RecordStore::Access::Read);
  QString error, notice;
  ASSERT_TRUE(journal.Open(error, notice)) << error.toStdString();
  const auto aside = journal.SetAsideRecords(error);
  ASSERT_TRUE(aside && aside->size() == 1u);
  EXPECT_EQ(aside->front().id, refused.id);
}

// A backlog left in the journal goes in batches of one transaction each; the
// batch with a record the database refuses goes again one by one, so that
// only that record is set aside, and every other is stored once, oldest first.
TEST_F(RecorderTest, ABacklogGoesInBatchesAndARefusedRecordIsSetAsideAlone) {
  {
    RecordStore store(settings_.target);
    QString error;
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    ASSERT_TRUE(QSqlQuery(store.Database())
                    .exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON runs"
                                         " WHEN NEW.serial = 'SN130' BEGIN"
                                         " SELECT RAISE(ABORT, 'serial refused'); END")));
  }
  std::vector<RunRecord> backlog;
  QStringList stored;
  {
    ::Journal journal(Journal(), DestinationKey(settings_.target));
    QString error, notice;
    ASSERT_TRUE(journal.Open(error, notice)) << error.toStdString();
    for (int i = 0; i < 250; ++i) {
      backlog.push_back(SampleRecord(
          QStringLiteral("line"), QStringLiteral("SN%1").arg(i), QStringLiteral("PASS"),
          QDateTime(QDate(2026, 12, 16), QTime(6, 0), Qt::UTC).addSecs(i)));
      ASSERT_TRUE(journal.Add(backlog.back(), error)) << error.toStdString();
      if (i != 130) stored.append(backlog.back().id);
    }
  }
  auto recorder = Start();
  recorder->Flush();
  EXPECT_EQ(StoredIds(settings_.target.path), stored);
  EXPECT_EQ(recorder->SetAside(), 1);
  EXPECT_EQ(recorder->Waiting(), 0);
  const QStringList problems = Problems();
  ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
  EXPECT_TRUE(problems[0].startsWith(
      QStringLiteral("run %1 set aside in the journal ").arg(backlog[130].id)));
}

// With days to keep, the station's own file loses its older runs when
// forwarding starts (and daily after), their counts with them.
TEST_F(RecorderTest, KeepsItsLastDaysOfRunsInItsOwnFile) {
  const QDate today = QDateTime::currentDateTimeUtc().date();
  QStringList kept;
  {
    RecordStore store(settings_.target);
    QString error;
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    for (int d = 5; d >= 0; --d) {
      const RunRecord r =
          SampleRecord(QStringLiteral("line"), QStringLiteral("SN%1").arg(d),
                       QStringLiteral("PASS"), QDateTime(today.addDays(-d), QTime(12, 0), Qt::UTC));
      ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
      if (d < 3) kept.append(r.id);
    }
  }
  settings_.keepDays = 3;
  auto recorder = Start();
  recorder->Flush();
  EXPECT_EQ(StoredIds(settings_.target.path), kept);
  EXPECT_EQ(Problems(), QStringList());
  RecordStore store(settings_.target);
  QString error;
  const auto days = store.Yield({}, YieldGroup::Day, error);
  ASSERT_TRUE(days) << error.toStdString();
  ASSERT_EQ(days->size(), 3u);
  EXPECT_EQ(days->front().group, today.addDays(-2).toString(Qt::ISODate));
  EXPECT_EQ(days->front().boards, 1);
}

// A journal that is damaged, or is not a file at all, is moved aside with a
// UTC stamp, said once, and a new one takes the records.
struct DamageCase {
  const char* what;
  std::function<void(const QString& path)> damage;
};

class DamagedJournalTest : public RecorderTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedJournalTest, IsMovedAsideAndRecordingGoesOn) {
  BlockDatabase();
  {
    auto first = Start();
    first->Submit(ShiftRun(0));
    first->Flush();
  }
  GetParam().damage(Journal());
  ForgetProblems();
  auto recorder = Start();
  const RunRecord r = ShiftRun(1);
  recorder->Submit(r);
  recorder->Flush();
  const QStringList moved = MovedAsideFiles(settings_.journalFolder);
  ASSERT_EQ(moved.size(), 1);
  EXPECT_TRUE(moved[0].contains(QRegularExpression(QStringLiteral("\\.damaged-\\d{8}T\\d{6}Z$"))));
  const QStringList problems = Problems();
  ASSERT_GE(problems.size(), 1);
  EXPECT_TRUE(problems[0].startsWith(QStringLiteral("the journal %1 ").arg(Journal())));
  EXPECT_TRUE(problems[0].contains(moved[0]));
  EXPECT_EQ(StoredIds(Journal()), QStringList{r.id});
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedJournalTest,
    ::testing::Values(DamageCase{"random_bytes",
                                 [](const QString& path) {
                                   // Noise over the whole file and no WAL: the
                                   // journal's two connections closing at once
                                   // may leave the WAL with every page in it,
                                   // and then the file is not damaged at all.
                                   QFile::remove(path + QStringLiteral("-wal"));
                                   QFile::remove(path + QStringLiteral("-shm"));
                                   QFile f(path);
                                   ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                                   QByteArray noise(8192, '\0');
                                   for (int i = 0; i < noise.size(); ++i)
                                     noise[i] = static_cast<char>(i * 131);
                                   f.write(noise);
                                 }},
                      DamageCase{"truncated",
                                 [](const QString& path) {
                                   // The first page whole, the second cut short, no WAL.
                                   {
                                     RecordStore store(SqliteTarget(path));
                                     QString error;
                                     ASSERT_TRUE(store.Open(error)) << error.toStdString();
                                     ASSERT_TRUE(QSqlQuery(store.Database())
                                                     .exec(QStringLiteral(
                                                         "PRAGMA wal_checkpoint(TRUNCATE)")));
                                   }
                                   QFile::remove(path + QStringLiteral("-wal"));
                                   QFile::remove(path + QStringLiteral("-shm"));
                                   QFile f(path);
                                   ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                                   ASSERT_GT(f.size(), 8192);
                                   ASSERT_TRUE(f.resize(4096 + 100));
                                 }},
                      DamageCase{"a_folder_in_its_place",
                                 [](const QString& path) {
                                   ASSERT_TRUE(QFile::remove(path));
                                   ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
                                 }}),
    [](const auto& info) { return std::string(info.param.what); });

// Nothing among the journals holds the recorder: a link to a FIFO in another
// destination's journal's place is never opened (its open would wait for a
// writer for ever), and the station's own journal whose WAL is a FIFO is moved
// aside. The records go on being kept and stored.
TEST_F(RecorderTest, NoLinkOrFifoAmongTheJournalsHoldsTheRecorder) {
  {
    auto first = Start();
    first->Submit(ShiftRun(0));
    ASSERT_TRUE(first->Flush(std::chrono::minutes(2)));
  }
  const QString fifo = dir_.filePath(QStringLiteral("fifo"));
  const QString wal = Journal() + QStringLiteral("-wal");
  const QString other = JournalOf(SqliteTarget(dir_.filePath(QStringLiteral("other.sqlite"))));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(fifo, other));
  QFile::remove(wal);
  ASSERT_EQ(::mkfifo(QFile::encodeName(wal).constData(), 0600), 0);
  ForgetProblems();

  auto recorder = Start();
  const RunRecord r = ShiftRun(1);
  recorder->Submit(r);
  // Only a hang guard: a recorder held in open() or read() never gets there.
  const bool flushed = recorder->Flush(std::chrono::minutes(2));
  if (!flushed) {
    // Lets the held thread go, so that the test can end and say so.
    for (const QString& path : {fifo, wal}) {
      const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        const QByteArray junk(64, 'x');
        [[maybe_unused]] const auto written = ::write(fd, junk.constData(), junk.size());
        ::close(fd);
      }
    }
  }
  ASSERT_TRUE(flushed) << "the recorder waits on a FIFO";
  EXPECT_EQ(recorder->ElsewhereWaiting(), 0);
  EXPECT_EQ(StoredIds(settings_.target.path).size(), 2);
  const QStringList problems = Problems();
  ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
  EXPECT_TRUE(problems[0].startsWith(
      QStringLiteral("the journal %1 is not a file (its -wal file is a FIFO): moved aside to ")
          .arg(Journal())))
      << problems[0].toStdString();
  EXPECT_TRUE(QFileInfo(other).isSymLink()) << "another destination's journal is left to it";
}

// Whatever the umask, what the station makes only its user reads; a journal
// that others can write is moved aside and its records never forwarded; a
// journal folder that others can write is not used at all.
TEST_F(RecorderTest, OnlyTheStationsUserReadsTheRecords) {
  settings_.target = SqliteTarget(dir_.filePath(QStringLiteral("made/for/runs.sqlite")));
  const mode_t old = ::umask(0);
  auto recorder = Start();
  recorder->Submit(ShiftRun(0));
  recorder->Flush();
  auto mode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 01;
  };
  const QString db = settings_.target.path;
  for (const QString& file : {db, db + "-wal", db + "-shm", Journal()})
    EXPECT_EQ(mode(file), 0600u) << file.toStdString();
  for (const QString& folder : {dir_.filePath(QStringLiteral("made")),
                                dir_.filePath(QStringLiteral("made/for")), settings_.journalFolder})
    EXPECT_EQ(mode(folder), 0700u) << folder.toStdString();
  recorder.reset();
  ::umask(old);

  // Another user's forged record in a journal anyone could write.
  BlockDatabase();
  const RunRecord forged = ShiftRun(5);
  {
    ::Journal journal(Journal(), DestinationKey(settings_.target));
    QString error, notice;
    ASSERT_TRUE(journal.Open(error, notice)) << error.toStdString();
    ASSERT_TRUE(journal.Add(forged, error)) << error.toStdString();
  }
  ASSERT_EQ(::chmod(QFile::encodeName(Journal()).constData(), 0666), 0);
  UnblockDatabase();
  ForgetProblems();
  recorder = Start();
  recorder->Flush();
  EXPECT_EQ(StoredIds(db).size(), 1) << "the forged record was forwarded";
  ASSERT_FALSE(Problems().isEmpty());
  EXPECT_TRUE(Problems()[0].contains(QLatin1String("lets other users write it")));
  EXPECT_TRUE(Problems()[0].contains(QLatin1String("never forwarded")));
  recorder.reset();

  ASSERT_EQ(::chmod(QFile::encodeName(settings_.journalFolder).constData(), 0777), 0);
  ForgetProblems();
  recorder = Start();
  const RunRecord straight = ShiftRun(6);
  recorder->Submit(straight);
  recorder->Flush();
  EXPECT_EQ(StoredIds(db).size(), 2);
  ASSERT_FALSE(Problems().isEmpty());
  EXPECT_TRUE(Problems()[0].startsWith(QStringLiteral("cannot keep the journal ")));
  EXPECT_TRUE(Problems()[0].contains(QLatin1String("journal folder")));
}

}  // namespace

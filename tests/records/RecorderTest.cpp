// The recorder's threads with a database that cannot take records: they wait in
// the journal, the operator is told once, and they are forwarded oldest first and
// stored once when the database answers again. The database is made
// unreachable deterministically: its folder is a plain file until the test
// removes it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVariant>
#include <mutex>

#include "records/RecordStore.h"
#include "records/Journal.h"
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
  QStringList Problems() {
    std::lock_guard lock(mutex_);
    return problems_;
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
  for (int minute = 0; minute < 3; ++minute) {
    const RunRecord r = ShiftRun(minute);
    submitted.append(r.id);
    recorder->Submit(r);
    recorder->Flush();  // one run after the other, as a shift goes
  }
  EXPECT_EQ(recorder->Waiting(), 3);
  ASSERT_EQ(Problems().size(), 1) << "said once, not once per run";
  EXPECT_TRUE(Problems().first().contains(settings_.target.path));
  EXPECT_TRUE(Problems().first().contains(Journal()));
  EXPECT_EQ(StoredIds(Journal()), submitted);
  EXPECT_EQ(waiting_.back(), 3);

  UnblockDatabase();
  recorder->Nudge();
  recorder->Flush();
  EXPECT_EQ(recorder->Waiting(), 0);
  EXPECT_EQ(waiting_.back(), 0);
  EXPECT_EQ(StoredIds(settings_.target.path), submitted);
  EXPECT_TRUE(StoredIds(Journal()).isEmpty());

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

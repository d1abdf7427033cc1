// The per-day summaries on SQLite: kept with each record stored or removed,
// built by the migration for the records before it, and right after pruning.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "records/Journal.h"
#include "records/Prune.h"
#include "records/RecordStore.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/records/SummariesCheck.h"

namespace {

class SummariesTest : public ::testing::Test {
 protected:
  QString Path() const { return dir_.filePath(QStringLiteral("runs.sqlite")); }
  QTemporaryDir dir_;
};

std::vector<RunRecord> From(const std::vector<RunRecord>& runs, const QDate& day) {
  std::vector<RunRecord> kept;
  for (const RunRecord& r : runs)
    if (r.started.date() >= day) kept.push_back(r);
  return kept;
}

TEST_F(SummariesTest, RunsStoredOutOfOrderRemovedAndPrunedAddUpAsTheirRecount) {
  RecordStore store(SqliteTarget(Path()));
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  std::vector<RunRecord> runs = TableOfRuns();
  for (const RunRecord& r : ShuffledRuns(runs))
    ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
  // Stored twice: counted once.
  ASSERT_EQ(store.Store(runs[7], error), RecordStore::StoreResult::AlreadyStored);
  {
    SCOPED_TRACE("stored");
    ExpectSummariesEqualRecount(store, runs);
  }

  std::vector<RunRecord> left;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i % 9 == 4) {
      ASSERT_TRUE(store.Remove(runs[i].id, error)) << error.toStdString();
    } else {
      left.push_back(runs[i]);
    }
  }
  {
    SCOPED_TRACE("removed");
    ExpectSummariesEqualRecount(store, left);
  }

  const QDate cut = left.front().started.date().addDays(4);
  PruneSettings small;
  small.batch = 7;
  const auto removed = PruneBefore(store, cut, error, small);
  ASSERT_TRUE(removed) << error.toStdString();
  const std::vector<RunRecord> kept = From(left, cut);
  EXPECT_EQ(*removed, static_cast<qint64>(left.size() - kept.size()));
  EXPECT_EQ(store.Count(error), static_cast<qint64>(kept.size()));
  ExpectSummariesEqualRecount(store, kept);
  // Later runs are counted as before.
  RunRecord late = runs[3];
  late.id = NewRecordId();
  late.started = kept.back().started.addSecs(60);
  ASSERT_EQ(store.Store(late, error), RecordStore::StoreResult::Stored) << error.toStdString();
  std::vector<RunRecord> now = kept;
  now.push_back(late);
  ExpectSummariesEqualRecount(store, now);
}

TEST_F(SummariesTest, ABacklogStoredInBatchesAddsUpAsItsRecount) {
  RecordStore store(SqliteTarget(Path()));
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  CheckBatchesAddUpAsTheirRecount(store);
}

TEST_F(SummariesTest, TheMigrationBuildsThemForTheRecordsBeforeIt) {
  const std::vector<RunRecord> runs = TableOfRuns();
  QString error;
  {
    RecordStore older(SqliteTarget(Path()));
    ASSERT_TRUE(older.Open(error, true, 7)) << error.toStdString();
    for (const RunRecord& r : runs)
      ASSERT_EQ(older.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
  }
  RecordStore store(SqliteTarget(Path()));
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  EXPECT_EQ(SchemaVersion(store.Database()), LatestSchemaVersion);
  ExpectSummariesEqualRecount(store, runs);
}

// Pruning gives the file's pages back in steps and leaves the journal's
// waiting records where they are.
TEST_F(SummariesTest, PruningShrinksTheFileAndLeavesTheJournalAlone) {
  RecordsTarget target = SqliteTarget(Path());
  const std::vector<RunRecord> runs = TableOfRuns();
  QString error;
  RecordStore store(target);
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  for (const RunRecord& r : runs)
    ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored);
  const QString journalPath = dir_.filePath(QStringLiteral("journal.sqlite"));
  Journal journal(journalPath, target.Name());
  QString notice;
  ASSERT_TRUE(journal.Open(error, notice)) << error.toStdString();
  ASSERT_TRUE(journal.Add(runs.front(), error)) << error.toStdString();

  store.Close();
  const qint64 before = QFileInfo(Path()).size();
  ASSERT_TRUE(PruneBefore(store, runs.back().started.date().addDays(1), error))
      << error.toStdString();
  EXPECT_EQ(store.Count(error), 0);
  store.Close();
  EXPECT_LT(QFileInfo(Path()).size(), before / 2);
  const auto waiting = journal.Count(error);
  ASSERT_TRUE(waiting) << error.toStdString();
  EXPECT_EQ(waiting->waiting, 1);
  ExpectSummariesEqualRecount(store, {});
}

}  // namespace

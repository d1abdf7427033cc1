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

TEST_F(SummariesTest, RunsStoredOutOfOrderRemovedAndPrunedAddUpAsTheirRecount) {
  RecordStore store(SqliteTarget(Path()));
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  CheckStoredRemovedAndPrunedAddUp(store);
}

TEST_F(SummariesTest, ABacklogStoredInBatchesAddsUpAsItsRecount) {
  RecordStore store(SqliteTarget(Path()));
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  CheckBatchesAddUpAsTheirRecount(store);
}

TEST_F(SummariesTest, TheMigrationBuildsThemForTheRecordsBeforeIt) {
  CheckMigrationBuildsSummaries(SqliteTarget(Path()));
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

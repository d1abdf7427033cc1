// The per-day summaries on the PostgreSQL server that the test run started:
// equal to the recount as runs are stored, removed and pruned, built by the
// migration, and `records prune`, which removes a server's runs only when
// told --yes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "records/Journal.h"
#include "records/Prune.h"
#include "records/RecordStore.h"
#include "tests/e2e/StationProcess.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/records/SummariesCheck.h"

namespace {

class SummariesPostgresTest : public PostgresFixture {};

TEST_F(SummariesPostgresTest, RunsStoredOutOfOrderRemovedAndPrunedAddUpAsTheirRecount) {
  RecordStore store(target_);
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  CheckStoredRemovedAndPrunedAddUp(store);
}

TEST_F(SummariesPostgresTest, ABacklogStoredInBatchesAddsUpAsItsRecount) {
  RecordStore store(target_);
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  CheckBatchesAddUpAsTheirRecount(store);
}

TEST_F(SummariesPostgresTest, TheMigrationBuildsThemForTheRecordsBeforeIt) {
  CheckMigrationBuildsSummaries(target_);
}

// Without --yes the command says how many runs it would remove and removes
// none; with it they go, the figures stay right for the days kept, and a
// record waiting in the station's journal stays there.
TEST_F(SummariesPostgresTest, PruneRemovesAServersRunsOnlyWithYes) {
  const std::vector<RunRecord> runs = TableOfRuns();
  QString error;
  RecordStore store(target_);
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  for (const RunRecord& r : runs)
    ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored);
  QTemporaryDir dir;
  QProcessEnvironment env = NoDisplayEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
  const QString journalPath =
      JournalPath(dir.filePath(QStringLiteral("tarvel-station/journals")), DestinationKey(target_));
  {
    Journal journal(journalPath, target_.Name());
    QString notice;
    ASSERT_TRUE(journal.Open(error, notice)) << error.toStdString();
    ASSERT_TRUE(journal.Add(runs.front(), error)) << error.toStdString();
  }
  const QDate cut = runs.front().started.date().addDays(3);
  qint64 before = 0;
  for (const RunRecord& r : runs) before += r.started.date() < cut;
  const QStringList args{"records",   "prune",       "--before", cut.toString(Qt::ISODate),
                         "--records", target_.Name()};

  StationRun asked = RunStation(args, env);
  EXPECT_EQ(asked.status, 0) << asked.err.toStdString();
  EXPECT_EQ(asked.out, QStringLiteral("%1 run(s) started before %2 would be removed from %3; give "
                                      "--yes to remove them\n")
                           .arg(before)
                           .arg(cut.toString(Qt::ISODate), target_.Name()));
  EXPECT_EQ(store.Count(error), static_cast<qint64>(runs.size()));

  StationRun done = RunStation(args + QStringList{"--yes"}, env);
  EXPECT_EQ(done.status, 0) << done.err.toStdString();
  EXPECT_EQ(done.out, QStringLiteral("removed %1 run(s) started before %2 from %3\n")
                          .arg(before)
                          .arg(cut.toString(Qt::ISODate), target_.Name()));
  std::vector<RunRecord> kept;
  for (const RunRecord& r : runs)
    if (r.started.date() >= cut) kept.push_back(r);
  EXPECT_EQ(store.Count(error), static_cast<qint64>(kept.size()));
  ExpectSummariesEqualRecount(store, kept);

  Journal journal(journalPath, QString(), RecordStore::Access::Read);
  QString notice;
  ASSERT_TRUE(journal.Open(error, notice)) << error.toStdString();
  const auto counts = journal.Count(error);
  ASSERT_TRUE(counts) << error.toStdString();
  EXPECT_EQ(counts->waiting, 1);
}

}  // namespace

// The dashboard's figures on the PostgreSQL server that the test run started:
// the same runs give the same figures as on SQLite.
#include <gtest/gtest.h>

#include "report/DashboardQueries.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/report/DashboardSeed.h"

namespace {

TEST(DashboardPostgres, FiguresOfEachFilterOnPostgres) {
  const QString url = PostgresUrl();
  ASSERT_FALSE(url.isEmpty()) << "no server: the records_pg_setup test starts it";
  QString error;
  const RecordsTarget target = *ParseRecordsTarget(url, error);
  DropRecordsTables(target);
  const QDate today(2026, 12, 16);
  StoreRuns(target, DashboardRuns(today));
  ExpectSeededFigures(target, today);
}

// Refused attempts are no runs: the same figures as without them.
TEST(DashboardPostgres, RefusedAttemptsChangeNoFigureOnPostgres) {
  const QString url = PostgresUrl();
  ASSERT_FALSE(url.isEmpty()) << "no server: the records_pg_setup test starts it";
  QString error;
  const RecordsTarget target = *ParseRecordsTarget(url, error);
  DropRecordsTables(target);
  ExpectRefusedAttemptsChangeNoFigure(target, QDate(2026, 12, 16));
}

}  // namespace

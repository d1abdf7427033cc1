// The dashboard's figures from an SQLite file: each filter against figures
// worked out by hand.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "report/DashboardQueries.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/report/DashboardSeed.h"

namespace {

TEST(DashboardQueries, FiguresOfEachFilterOnSqlite) {
  QTemporaryDir dir;
  const RecordsTarget target = SqliteTarget(dir.filePath(QStringLiteral("runs.sqlite")));
  const QDate today(2026, 12, 16);
  StoreRuns(target, DashboardRuns(today));
  ExpectSeededFigures(target, today);
}

}  // namespace

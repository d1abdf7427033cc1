// The dashboard's figures from an SQLite file: each filter against figures
// worked out by hand.
#include <gtest/gtest.h>

#include <QJsonArray>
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

// Refused attempts are no runs: the same figures as without them.
TEST(DashboardQueries, RefusedAttemptsChangeNoFigureOnSqlite) {
  QTemporaryDir dir;
  ExpectRefusedAttemptsChangeNoFigure(SqliteTarget(dir.filePath(QStringLiteral("runs.sqlite"))),
                                      QDate(2026, 12, 16));
}

// Today's figures per operator, the operator filter, the listed runs without
// a streaming test, and an operator of whom nothing is recorded.
TEST(DashboardQueries, FiguresPerOperatorAndTheOperatorFilter) {
  QTemporaryDir dir;
  const RecordsTarget target = SqliteTarget(dir.filePath(QStringLiteral("runs.sqlite")));
  const QDate today(2026, 12, 16);
  auto run = [&](const char* serial, const char* verdict, const char* op, int day, int hour) {
    RunRecord r =
        SampleRecord(QStringLiteral("bench-1"), QLatin1String(serial), QLatin1String(verdict),
                     QDateTime(today.addDays(day), QTime(hour, 0), Qt::UTC));
    r.simulated = false;
    r.operatorName = QLatin1String(op);
    return r;
  };
  std::vector<RunRecord> runs{run("TV-1", "FAIL", "ann", -1, 8), run("TV-1", "PASS", "bob", 0, 8),
                              run("TV-2", "FAIL", "ann", 0, 9), run("TV-2", "PASS", "ann", 0, 10),
                              run("TV-3", "PASS", "", 0, 11)};
  runs[4].listed.clear();  // a listed run with no streaming test listed
  StoreRuns(target, runs);
  RecordStore store(target, RecordStore::Access::Read);
  QString error;
  DashboardFilter filter;
  auto figures = ReadDashboard(store, filter, today, error);
  ASSERT_TRUE(figures) << error.toStdString();
  QStringList operators;
  for (const YieldRow& y : figures->operators)
    operators.append(QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(y.group)
                         .arg(y.runs)
                         .arg(y.passes)
                         .arg(y.boards)
                         .arg(y.firstPasses));
  // Today bob retested yesterday's TV-1: his first run of the day's figures.
  EXPECT_EQ(operators, (QStringList{"- 1 1 1 1", "ann 2 1 1 0", "bob 1 1 1 1"}));
  EXPECT_EQ(figures->noStreamListed, 1);
  EXPECT_EQ(DashboardJson(*figures, filter)[QStringLiteral("noStreamListed")].toInteger(), 1);

  filter.operatorName = QStringLiteral("ann");
  figures = ReadDashboard(store, filter, today, error);
  ASSERT_TRUE(figures) << error.toStdString();
  ASSERT_EQ(figures->days.size(), 2u);
  EXPECT_EQ(figures->days[1].runs, 2);
  EXPECT_EQ(figures->days[1].boards, 1) << "TV-2 only: ann's TV-1 was yesterday";
  EXPECT_EQ(figures->noStreamListed, 0);

  filter.operatorName = QStringLiteral("carol");
  figures = ReadDashboard(store, filter, today, error);
  ASSERT_TRUE(figures) << error.toStdString();
  EXPECT_EQ(figures->unknown, QStringLiteral("no run of an operator \"carol\" is recorded"));
}

}  // namespace

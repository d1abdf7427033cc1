// The dashboard's figures from an SQLite file: each filter against figures
// worked out by hand, and the stuck-bit lines read from a result log.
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

TEST(DashboardQueries, StuckLinesAreTheStaticLinesOfTheStuckBitLines) {
  const struct {
    QStringList log;
    quint32 lines;
  } cases[] = {
      {{QStringLiteral("Bits that may be stuck low: 00000008")}, 0x8},
      {{QStringLiteral("Bits that may be stuck high: 80000001"),
        QStringLiteral("Bits with more complex errors: 00010000")},
       0x80010001},
      // A streaming test's 16-bit word is no static line.
      {{QStringLiteral("\tBits that may be stuck low: 0008")}, 0},
      {{QStringLiteral("Bits that may be stuck low: 0008")}, 0},
      {{QStringLiteral("Bits that may be stuck low: 0000000G")}, 0},
      {{QStringLiteral("Mismatch: 00000000 XOR 00000008 = 00000008")}, 0},
      {{}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StuckLines(c.log), c.lines) << c.log.join('|').toStdString();
}

}  // namespace

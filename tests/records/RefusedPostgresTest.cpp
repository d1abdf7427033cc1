// Refused attempts on the PostgreSQL server that the test run started: kept
// counted nowhere, listed only when asked for, pruned by their day, and the
// migration of version 8 to 9.
#include <gtest/gtest.h>

#include "records/RecordStore.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/records/RefusedCheck.h"

namespace {

class RefusedPostgresTest : public PostgresFixture {};

TEST_F(RefusedPostgresTest, RefusedAttemptsCountNowhere) {
  RecordStore store(target_);
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  CheckRefusedAttemptsCountNowhere(store);
}

TEST_F(RefusedPostgresTest, TheMigrationToNineKeepsEveryRunAndFigure) {
  CheckMigrationToNineKeepsEverything(target_);
}

}  // namespace

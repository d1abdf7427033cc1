#pragma once
// What the records tests share: records made to order, comparing two records
// field by field, and the test run's PostgreSQL server.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "records/RecordStore.h"
#include "records/RunRecord.h"

// A listed run of all four tests with every step marked as `verdict` says.
RunRecord SampleRecord(const QString& station, const QString& serial, const QString& verdict,
                       const QDateTime& started);

// Every field equal, logs line for line.
void ExpectSameRecord(const RunRecord& expected, const RunRecord& actual);

RecordsTarget SqliteTarget(const QString& path);

// Names that a station or a scanner might hand over: quotes, semicolons, SQL,
// 10 kB, control characters, non-Latin text.
QStringList HostileNames();

// The server that the records_pg fixture started: its URL, and stopping and
// starting it again on the same port (true when the script succeeded).
QString PostgresUrl();
bool PostgresServer(const char* command);
// The server's main process, from its postmaster.pid; 0 when there is none.
int PostgresServerPid();
// Sends `signal` to the server's main process and to every process it
// started (SIGSTOP: the whole server stops answering, its machine's kernel
// still taking connections and data). True when each was sent.
bool SignalWholeServer(int signal);
// Empties the server's database, so that each test starts from nothing.
void DropRecordsTables(const RecordsTarget& target);

// A test on that server: `target_` is its database, emptied before the test.
class PostgresFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  RecordsTarget target_;
};

// Runs `records_writer TARGET STATION COUNT` in two processes at once.
void TwoStationsWrite(const QString& target, int each);

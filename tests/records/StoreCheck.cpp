#include "tests/records/StoreCheck.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <vector>

#include "records/Schema.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/records/RefusedCheck.h"

namespace {

QDateTime At(const char* iso) { return QDateTime::fromString(iso, Qt::ISODateWithMs); }

// One record of each kind a station leaves, hostile text in every text field.
std::vector<RunRecord> RecordsOfEveryKind() {
  std::vector<RunRecord> records;
  for (const QString& name : HostileNames()) {
    RunRecord r = SampleRecord(name, name, QStringLiteral("FAIL"), At("2026-12-16T02:24:00.007Z"));
    r.benchFile = name;
    r.steps.push_back({QStringLiteral("Test 1"), 1, true, QStringLiteral("write"), 22, 40, 3});
    r.operatorName = name;
    r.planLocked = records.size() % 2 == 0;
    records.push_back(r);
  }
  // A passing run of a station that signs no operator in, on real boards, its
  // FIFO chain shorter than it should be.
  RunRecord passed = SampleRecord(QStringLiteral("line 1"), QStringLiteral("SN-none"),
                                  QStringLiteral("PASS"), At("2026-12-16T03:00:00.000Z"));
  passed.simulated = false;
  passed.benchFile.clear();
  passed.fifoWarned = true;
  records.push_back(passed);
  // A single run without a serial and without a reference product ID.
  RunRecord single = SampleRecord(QStringLiteral("st"), QString(), QStringLiteral("FAIL"),
                                  At("2026-12-16T03:00:00.001Z"));
  single.single = true;
  single.singleTest = 3;
  single.listed.clear();
  single.refPid = -1;
  records.push_back(single);
  // A listed run without a streaming test.
  RunRecord none = SampleRecord(QStringLiteral("st"), QStringLiteral("SN-0"),
                                QStringLiteral("PASS"), At("2026-12-16T03:05:00.000Z"));
  none.listed.clear();
  records.push_back(none);
  // Findings in rows, one about no one line, a lock-up, and a fixture alarm
  // with its acknowledgement.
  RunRecord diagnosed = SampleRecord(QStringLiteral("st"), QStringLiteral("TV-1"),
                                     QStringLiteral("FAIL"), At("2026-12-16T03:10:00.000Z"));
  for (const QString& name : HostileNames())
    diagnosed.findings.push_back({17, name, name, -1, name, name});
  diagnosed.findings.push_back({3, QStringLiteral("short (AND)"), QStringLiteral("cable"), 11,
                                QStringLiteral("in 64 of 320 patterns"), QStringLiteral("s")});
  diagnosed.findings.push_back({-1, QStringLiteral("lock-up"), QStringLiteral("reference board"),
                                -1, QString(), QStringLiteral("The reference board locked up."),
                                2});
  diagnosed.steps.back().lockUp = QStringLiteral("read");
  diagnosed.fixtureAlarm = QStringLiteral("Line 3 failed on the last 3 boards: ...");
  diagnosed.acknowledgedAlarm = QStringLiteral("Test 2 failed on the last 3 boards: ...");
  diagnosed.acknowledgedAt = At("2026-12-16T03:09:59.250Z");
  records.push_back(diagnosed);
  // Refused attempts, their reason hostile, empty (and then no result log
  // either) or the route's; a run's stray reason is not kept.
  QStringList reasons = HostileNames();
  reasons << QString() << QStringLiteral("Route: TV-000123 is due at FINAL-2, not here.");
  for (const QString& reason : reasons) {
    RunRecord r = RefusedAttempt(QStringLiteral("gate"), QStringLiteral("TV-RT"),
                                 At("2026-12-17T09:30:00.125Z"), reason);
    r.operatorName = QStringLiteral("ann");
    r.planLocked = true;
    if (reason.isEmpty()) r.resultLog.clear();
    records.push_back(r);
  }
  return records;
}

struct OldDatabase {
  const char* what;
  int version;
  // Rows as a station of that version wrote them; in SQL both databases take.
  std::vector<const char*> rows;
  const char* id;
  // The run as the latest version loads it.
  RunRecord (*expected)();
};

RunRecord FirstVersionRun() {
  RunRecord r;
  r.id = QStringLiteral("00000000-0000-0000-0000-000000000001");
  r.station = QStringLiteral("old");
  r.version = QStringLiteral("0.9");
  r.started = At("2025-01-01T00:00:00.000Z");
  r.ended = At("2025-01-01T00:00:01.000Z");
  r.durationMs = 1000;
  r.listed = {0, 1, 2, 3};
  r.clockMHz = 5;
  r.refSlot = 0;
  r.refPid = 0x800F;
  r.uutSlot = 1;
  r.uutPid = 0x800C;
  r.hasSerial = true;
  r.serial = QStringLiteral("SN1");
  r.verdict = QStringLiteral("PASS");
  // The first version kept no clock and no lines of a step, and no FIFO figures.
  r.steps = {{QStringLiteral("Basic Config"), -1, false, {}},
             {QStringLiteral("Test 2"), 2, false, {}}};
  r.resultLog = {QStringLiteral("Overall: PASS")};
  return r;
}

RunRecord SixthVersionRun() {
  RunRecord r;
  r.id = QStringLiteral("00000000-0000-0000-0000-000000000006");
  r.station = QStringLiteral("old");
  r.version = QStringLiteral("0.9");
  r.started = At("2026-12-01T00:00:00.000Z");
  r.ended = At("2026-12-01T00:00:01.000Z");
  r.durationMs = 1000;
  r.single = true;
  r.singleTest = 2;
  r.clockMHz = 5;
  r.hasSerial = true;
  r.serial = QStringLiteral("SN6");
  r.verdict = QStringLiteral("FAIL");
  r.resultLog = {QStringLiteral("Overall: FAIL")};
  // No operator then, and no plan locked.
  return r;
}

const OldDatabase kOldDatabases[] = {
    {"the first version",
     1,
     {"INSERT INTO runs (id, station, version, simulated, started_at, ended_at, duration_ms,"
      " single_run, listed_tests, clock_mhz, ref_slot, ref_pid, uut_slot, uut_pid, serial,"
      " verdict, result_log, detail_log) VALUES ('00000000-0000-0000-0000-000000000001', 'old',"
      " '0.9', 0, '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:01.000Z', 1000, 0, '0,1,2,3', 5,"
      " 0, 32783, 1, 32780, 'SN1', 'PASS', 'Overall: PASS', '')",
      "INSERT INTO steps (run_id, position, step, test, failed, lock_up) VALUES"
      " ('00000000-0000-0000-0000-000000000001', 0, 'Basic Config', NULL, 0, NULL)",
      "INSERT INTO steps (run_id, position, step, test, failed, lock_up) VALUES"
      " ('00000000-0000-0000-0000-000000000001', 1, 'Test 2', 2, 0, NULL)"},
     "00000000-0000-0000-0000-000000000001",
     FirstVersionRun},
    {"the version before operators",
     6,
     {"INSERT INTO runs (id, station, version, simulated, started_at, ended_at, duration_ms,"
      " single_run, single_test, clock_mhz, serial, verdict, result_log, detail_log) VALUES"
      " ('00000000-0000-0000-0000-000000000006', 'old', '0.9', 0, '2026-12-01T00:00:00.000Z',"
      " '2026-12-01T00:00:01.000Z', 1000, 1, 2, 5, 'SN6', 'FAIL', 'Overall: FAIL', '')"},
     "00000000-0000-0000-0000-000000000006",
     SixthVersionRun},
};

}  // namespace

void CheckRoundTrip(const RecordsTarget& target) {
  const std::vector<RunRecord> records = RecordsOfEveryKind();
  QString error;
  RecordStore store(target);
  for (const RunRecord& r : records)
    ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
  for (const RunRecord& r : records)
    EXPECT_EQ(store.Store(r, error), RecordStore::StoreResult::AlreadyStored);
  EXPECT_EQ(store.Count(error), static_cast<qint64>(records.size()));

  // Read back through a connection of its own.
  RecordStore other(target);
  for (const RunRecord& r : records) {
    SCOPED_TRACE(r.serial.left(40).toStdString());
    const std::optional<RunRecord> loaded = other.Load(r.id, error);
    ASSERT_TRUE(loaded) << error.toStdString();
    ExpectSameRecord(r, *loaded);
  }
  EXPECT_FALSE(other.Load(NewRecordId(), error));
  EXPECT_TRUE(error.isEmpty()) << "a missing record is not a database failure";

  // The refusal column says which records are refused attempts, an empty
  // reason too; a run's stray reason is not kept.
  qint64 refused = 0;
  for (const RunRecord& r : records) refused += r.Refused();
  RunRecord run = SampleRecord(QStringLiteral("gate"), QStringLiteral("TV-RT"),
                               QStringLiteral("PASS"), At("2026-12-17T09:30:05.000Z"));
  run.refusal = QStringLiteral("stray");
  ASSERT_EQ(store.Store(run, error), RecordStore::StoreResult::Stored) << error.toStdString();
  EXPECT_EQ(other.Load(run.id, error)->refusal, QString());
  QSqlQuery q(store.Database());
  ASSERT_TRUE(
      q.exec(QStringLiteral("SELECT verdict, COUNT(*) FROM runs WHERE refusal IS NOT NULL"
                            " GROUP BY verdict")));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), RefusedVerdict);
  EXPECT_EQ(q.value(1).toLongLong(), refused);
  EXPECT_FALSE(q.next());
}

void CheckMigrations(const RecordsTarget& target, void (*empty)(const RecordsTarget&)) {
  for (const OldDatabase& old : kOldDatabases) {
    SCOPED_TRACE(old.what);
    empty(target);
    QString error;
    {
      RecordStore at(target);
      ASSERT_TRUE(at.Open(error, true, old.version)) << error.toStdString();
      ASSERT_EQ(SchemaVersion(at.Database()), old.version);
      for (const char* row : old.rows) {
        QSqlQuery q(at.Database());
        ASSERT_TRUE(q.exec(QString::fromUtf8(row))) << q.lastError().text().toStdString();
      }
    }
    RecordStore store(target);
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    EXPECT_EQ(SchemaVersion(store.Database()), LatestSchemaVersion);
    const std::optional<RunRecord> loaded = store.Load(QString::fromUtf8(old.id), error);
    ASSERT_TRUE(loaded) << error.toStdString();
    ExpectSameRecord(old.expected(), *loaded);

    // The old run counts in the figures the migration built, beside a new one.
    const RunRecord fresh = SampleRecord(QStringLiteral("new"), QStringLiteral("SN-new"),
                                         QStringLiteral("PASS"), loaded->started.addDays(1));
    ASSERT_EQ(store.Store(fresh, error), RecordStore::StoreResult::Stored) << error.toStdString();
    ExpectSameRecord(fresh, *store.Load(fresh.id, error));
    const auto yield = store.Yield({}, YieldGroup::Station, error);
    ASSERT_TRUE(yield) << error.toStdString();
    ASSERT_EQ(yield->size(), 2u);
    for (const auto& row : *yield) {
      EXPECT_EQ(row.runs, 1) << row.group.toStdString();
      EXPECT_EQ(row.firstPasses,
                row.group == QLatin1String("new") || old.expected().verdict == QLatin1String("PASS")
                    ? 1
                    : 0)
          << row.group.toStdString();
    }
  }
}

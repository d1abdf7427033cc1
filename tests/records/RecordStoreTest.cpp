// The store on a real SQLite file: every field kept as it was given, a record
// stored at most once, older schemas brought up to date, and the queries of
// `records list` and `records yield`.
#include <gtest/gtest.h>

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

#include "records/RecordStore.h"
#include "records/RecordsTarget.h"
#include "records/Schema.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/records/StoreCheck.h"
#include "tests/records/SummariesCheck.h"

namespace {

QDateTime At(const char* iso) {
  return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

struct TargetCase {
  const char* what;
  const char* text;
  RecordsTarget::Kind kind;  // when parsed
  const char* name;          // Name(), or the start of the error
  bool ok;
};

class TargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetTest, ParsesOrSaysWhy) {
  const TargetCase& c = GetParam();
  QString error;
  const std::optional<RecordsTarget> t = ParseRecordsTarget(QString::fromUtf8(c.text), error);
  ASSERT_EQ(t.has_value(), c.ok) << error.toStdString();
  if (c.ok) {
    EXPECT_EQ(t->kind, c.kind);
    EXPECT_EQ(t->Name(), QString::fromUtf8(c.name));
  } else {
    EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.name))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("s3cret"))) << "the password was repeated";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetTest,
    ::testing::Values(
        TargetCase{"off", "off", RecordsTarget::Kind::Off, "off", true},
        TargetCase{"file", "/var/lib/runs.sqlite", RecordsTarget::Kind::SQLite,
                   "/var/lib/runs.sqlite", true},
        TargetCase{"url", "postgresql://line@db.plant:5433/tarvel", RecordsTarget::Kind::PostgreSQL,
                   "postgresql://line@db.plant:5433/tarvel", true},
        TargetCase{"url_default_port", "postgresql://line@db.plant/tarvel",
                   RecordsTarget::Kind::PostgreSQL, "postgresql://line@db.plant:5432/tarvel", true},
        TargetCase{"password",
                   "postgresql://line:s3cret@db.plant:5432/tarvel",
                   {},
                   "--records: a password on the command line is refused",
                   false},
        TargetCase{"password_without_port",
                   "postgresql://line:s3cret@db.plant/tarvel",
                   {},
                   "--records: a password on the command line is refused",
                   false},
        TargetCase{"no_user", "postgresql://db.plant:5432/tarvel", {}, "--records: \"", false},
        TargetCase{"no_database", "postgresql://line@db.plant:5432/", {}, "--records: \"", false},
        TargetCase{"empty", "", {}, "--records: give", false},
        TargetCase{"off_in_any_case", "OFF", RecordsTarget::Kind::Off, "off", true},
        TargetCase{"upper_case_scheme", "POSTGRESQL://line@db.plant/tarvel",
                   RecordsTarget::Kind::PostgreSQL, "postgresql://line@db.plant:5432/tarvel", true},
        TargetCase{"short_scheme", "Postgres://line@db.plant:5433/tarvel",
                   RecordsTarget::Kind::PostgreSQL, "postgresql://line@db.plant:5433/tarvel", true},
        TargetCase{"sslmode", "postgresql://line@db.plant/tarvel?sslmode=verify-full",
                   RecordsTarget::Kind::PostgreSQL,
                   "postgresql://line@db.plant:5432/tarvel?sslmode=verify-full", true},
        TargetCase{"socket_folder_encoded", "postgresql://line@%2Frun%2Fpostgresql/tarvel",
                   RecordsTarget::Kind::PostgreSQL,
                   "postgresql://line@%2Frun%2Fpostgresql:5432/tarvel", true},
        TargetCase{"socket_folder_in_query", "postgresql://line@/tarvel?host=/run/postgresql",
                   RecordsTarget::Kind::PostgreSQL,
                   "postgresql://line@%2Frun%2Fpostgresql:5432/tarvel", true},
        TargetCase{"ipv6", "postgresql://line@[::1]:5433/tarvel", RecordsTarget::Kind::PostgreSQL,
                   "postgresql://line@[::1]:5433/tarvel", true},
        TargetCase{"encoded_password",
                   "postgresql://line%3As3cret@db.plant/tarvel",
                   {},
                   "--records: a password on the command line is refused",
                   false},
        TargetCase{"password_with_slash_and_at",
                   "postgresql://line:s3cret/x@y@db.plant/tarvel",
                   {},
                   "--records: a password on the command line is refused",
                   false},
        TargetCase{"password_in_query",
                   "postgresql://line@db.plant/tarvel?sslmode=require&Password=s3cret",
                   {},
                   "--records: a password on the command line is refused",
                   false},
        TargetCase{"keyword_string",
                   "host=db.plant dbname=tarvel user=line",
                   {},
                   "--records: a libpq keyword string is not taken",
                   false},
        TargetCase{"keyword_string_with_password",
                   "dbname=tarvel password=s3cret",
                   {},
                   "--records: a password on the command line is refused",
                   false},
        TargetCase{"unknown_setting",
                   "postgresql://line@db.plant/tarvel?options=s3cret",
                   {},
                   "--records: \"postgresql://line@db.plant/tarvel?...\" is not of the form",
                   false},
        TargetCase{"bad_sslmode",
                   "postgresql://line@db.plant/tarvel?sslmode=s3cret",
                   {},
                   "--records: \"postgresql://line@db.plant/tarvel?...\" is not of the form",
                   false},
        TargetCase{"fragment",
                   "postgresql://line@db.plant/tarvel#s3cret",
                   {},
                   "--records: \"postgresql://line@db.plant/tarvel?...\" is not of the form",
                   false},
        TargetCase{"scheme_without_slashes",
                   "postgresql:line@db.plant/tarvel",
                   {},
                   "--records: \"postgresql:...@db.plant/tarvel\" is not of the form",
                   false},
        // Mistyped URLs: refused, with neither the user nor the password shown.
        TargetCase{"scheme_without_slashes_with_password",
                   "postgresql:line:s3cret@db.plant/tarvel",
                   {},
                   "--records: \"postgresql:...@db.plant/tarvel\" is not of the form",
                   false},
        TargetCase{"scheme_with_one_slash_and_password",
                   "postgresql:/line:s3cret@db.plant/tarvel",
                   {},
                   "--records: \"postgresql:/...@db.plant/tarvel\" is not of the form",
                   false},
        TargetCase{"misspelt_scheme",
                   "postgressql://line:s3cret@db.plant/tarvel",
                   {},
                   "--records: \"postgressql://...@db.plant/tarvel\" names no scheme",
                   false},
        TargetCase{"jdbc_url",
                   "jdbc:postgresql://db.plant:5432/tarvel?user=line&password=s3cret",
                   {},
                   "--records: \"jdbc:...\" names no scheme",
                   false},
        TargetCase{"sqlite_url",
                   "sqlite:///var/lib/runs.sqlite",
                   {},
                   "--records: \"sqlite:///var/lib/runs.sqlite\" names no scheme",
                   false},
        TargetCase{"file_with_colon", "runs:2026.sqlite", RecordsTarget::Kind::SQLite,
                   "runs:2026.sqlite", true}),
    [](const auto& info) { return std::string(info.param.what); });

class StoreTest : public ::testing::Test {
 protected:
  QString Path() const { return dir_.filePath(QStringLiteral("runs.sqlite")); }
  QTemporaryDir dir_;
};

TEST_F(StoreTest, KeepsEveryFieldAndHostileTextVerbatimAndStoresARecordOnce) {
  CheckRoundTrip(SqliteTarget(Path()));
}

TEST_F(StoreTest, TheDatabaseIsInWalMode) {
  RecordStore store(SqliteTarget(Path()));
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  QSqlQuery q(store.Database());
  ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
  EXPECT_EQ(q.value(0).toString(), QStringLiteral("wal"));
}

TEST_F(StoreTest, MigratesTheDatabasesOfOlderStations) {
  CheckMigrations(SqliteTarget(Path()), [](const RecordsTarget& target) {
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
      QFile::remove(target.path + suffix);
  });
}

// A database one version ahead: written as long as it says this station may
// write it, refused as a setup problem when it says otherwise.
TEST_F(StoreTest, WritesANewerCompatibleDatabaseAndRefusesAnIncompatibleOne) {
  QString error;
  {
    RecordStore store(SqliteTarget(Path()));
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    QSqlQuery(store.Database())
        .exec(QStringLiteral("INSERT INTO schema_version (version, min_compatible) VALUES (%1, %2)")
                  .arg(LatestSchemaVersion + 1)
                  .arg(LatestSchemaVersion));
  }
  {
    RecordStore store(SqliteTarget(Path()));
    const RunRecord r = SampleRecord("s", "SN", "PASS", At("2026-12-16T02:24:00.000Z"));
    EXPECT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
    EXPECT_EQ(SchemaVersion(store.Database()), LatestSchemaVersion + 1) << "left as it was";
    RecordStore reader(SqliteTarget(Path()), RecordStore::Access::Read);
    EXPECT_EQ(reader.Count(error), 1) << error.toStdString();
    QSqlQuery(store.Database())
        .exec(
            QStringLiteral("INSERT INTO schema_version (version, min_compatible) VALUES (99, 99)"));
  }
  for (const auto access : {RecordStore::Access::Write, RecordStore::Access::Read}) {
    RecordStore store(SqliteTarget(Path()), access);
    EXPECT_FALSE(store.Open(error));
    EXPECT_EQ(store.LastFailure(), RecordStore::Failure::Setup);
    EXPECT_TRUE(
        error.contains(QStringLiteral("schema version 99, which only stations of schema "
                                      "version 99 or later may write")))
        << error.toStdString();
  }
}

// Each step of the migration commits whole or not at all: a step that fails
// half way leaves the database at the version before it, and the next open
// that can take the step finishes it.
TEST_F(StoreTest, AMigrationStepThatFailsLeavesTheVersionBeforeIt) {
  QString error;
  {
    RecordStore v1(SqliteTarget(Path()));
    ASSERT_TRUE(v1.Open(error, true, 1)) << error.toStdString();
    // The name of version 2's second index, taken: the step fails after its
    // first statements have run.
    ASSERT_TRUE(QSqlQuery(v1.Database())
                    .exec(QStringLiteral("CREATE INDEX runs_serial ON runs (station)")));
  }
  RecordStore store(SqliteTarget(Path()));
  EXPECT_FALSE(store.Open(error));
  EXPECT_TRUE(error.contains(QLatin1String("runs_serial"))) << error.toStdString();
  store.Close();
  RecordStore v1(SqliteTarget(Path()));
  ASSERT_TRUE(v1.Open(error, true, 1)) << error.toStdString();
  EXPECT_EQ(SchemaVersion(v1.Database()), 1);
  EXPECT_FALSE(v1.Database().record(QStringLiteral("runs")).contains(QStringLiteral("fifo_frames")))
      << "the step's first statements were rolled back";
  ASSERT_TRUE(QSqlQuery(v1.Database()).exec(QStringLiteral("DROP INDEX runs_serial")));
  v1.Close();
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  EXPECT_EQ(SchemaVersion(store.Database()), LatestSchemaVersion);
}

// A record the database refuses half way (here a trigger on its steps) leaves
// nothing of itself, no transaction open, and is told apart from an outage.
TEST_F(StoreTest, ARefusedRecordLeavesNothingAndTheNextIsStored) {
  RecordStore store(SqliteTarget(Path()));
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  ASSERT_TRUE(QSqlQuery(store.Database())
                  .exec(QStringLiteral("CREATE TRIGGER no_bad BEFORE INSERT ON steps"
                                       " WHEN NEW.step = 'bad' BEGIN"
                                       " SELECT RAISE(ABORT, 'step refused'); END")));
  RunRecord bad = SampleRecord("s", "SN1", "PASS", At("2026-12-16T02:24:00.000Z"));
  bad.steps.push_back({QStringLiteral("bad"), -1, false, {}});
  EXPECT_EQ(store.Store(bad, error), RecordStore::StoreResult::Failed);
  EXPECT_EQ(store.LastFailure(), RecordStore::Failure::Refused) << error.toStdString();
  EXPECT_TRUE(error.contains(QLatin1String("step refused"))) << error.toStdString();
  const RunRecord good = SampleRecord("s", "SN2", "PASS", At("2026-12-16T02:25:00.000Z"));
  EXPECT_EQ(store.Store(good, error), RecordStore::StoreResult::Stored) << error.toStdString();
  EXPECT_EQ(*store.Ids({}, error), QStringList{good.id});
  QSqlQuery q(store.Database());
  ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM steps WHERE run_id = '%1'").arg(bad.id)));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 0);
}

TEST_F(StoreTest, AMissingFileIsAnErrorWhenNotToBeMade) {
  RecordStore store(SqliteTarget(Path()));
  QString error;
  EXPECT_FALSE(store.Open(error, false));
  EXPECT_TRUE(error.contains(Path())) << error.toStdString();
  EXPECT_FALSE(QFile::exists(Path()));
}

// Board A fails and passes on its retest, B passes, a run without a serial
// passes on another day and station: day 1 has 3 runs, 2 passes, 2 boards,
// 1 first pass.
TEST_F(StoreTest, ListsNewestFirstAndCountsFirstPassYield) {
  RecordStore store(SqliteTarget(Path()));
  QString error;
  ASSERT_TRUE(store.Open(error));
  const std::vector<RunRecord> runs{
      SampleRecord("s1", "A", "FAIL", At("2026-12-15T08:00:00.000Z")),
      SampleRecord("s1", "A", "PASS", At("2026-12-15T09:00:00.000Z")),
      SampleRecord("s2", "B", "PASS", At("2026-12-15T10:00:00.000Z")),
      SampleRecord("s2", QString(), "PASS", At("2026-12-16T01:00:00.000Z")),
      [] {
        RunRecord r = SampleRecord("s1", "C", "FAIL", At("2026-12-16T02:00:00.000Z"));
        r.uutPid = 0x800E;
        return r;
      }(),
  };
  // Ana tested A twice and C; Ben tested B; nobody signed in for the run without a serial.
  const QStringList operators{"Ana", "Ana", "Ben", QString(), "Ana"};
  for (size_t i = 0; i < runs.size(); ++i) {
    RunRecord r = runs[i];
    r.operatorName = operators[static_cast<qsizetype>(i)];
    ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored);
  }

  auto ids = [&](RecordFilter f) {
    QStringList out;
    const auto rows = store.List(f, error);
    for (const RunSummary& s : *rows) out.append(s.id);
    return out;
  };
  EXPECT_EQ(ids({}), (QStringList{runs[4].id, runs[3].id, runs[2].id, runs[1].id, runs[0].id}));
  RecordFilter f;
  f.serial = QStringLiteral("A");
  EXPECT_EQ(ids(f), (QStringList{runs[1].id, runs[0].id}));
  f = {};
  f.verdict = QStringLiteral("FAIL");
  f.limit = 1;
  EXPECT_EQ(ids(f), QStringList{runs[4].id});
  f = {};
  f.since = QStringLiteral("2026-12-15T09:00:00.000Z");
  f.until = QStringLiteral("2026-12-16T00:00:00.000Z");
  f.station = QStringLiteral("s2");
  EXPECT_EQ(ids(f), QStringList{runs[2].id});
  f = {};
  f.operatorName = QStringLiteral("Ana");
  EXPECT_EQ(ids(f), (QStringList{runs[4].id, runs[1].id, runs[0].id}));
  f.operatorName = QStringLiteral("ana");
  EXPECT_EQ(ids(f), QStringList()) << "a name is matched exactly";
  f.operatorName = QString();
  EXPECT_EQ(ids(f), QStringList{runs[3].id}) << "no name: the runs without an operator";

  auto yields = [&](YieldGroup by) {
    const auto rows = store.Yield({}, by, error);
    EXPECT_TRUE(rows) << error.toStdString();
    return rows ? YieldText(*rows) : QStringList();
  };
  EXPECT_EQ(yields(YieldGroup::Day), (QStringList{"2026-12-15 3 2 2 1", "2026-12-16 2 1 2 1"}));
  EXPECT_EQ(yields(YieldGroup::Station), (QStringList{"s1 3 1 2 0", "s2 2 2 2 2"}));
  EXPECT_EQ(yields(YieldGroup::Pid), (QStringList{"800C 4 3 3 2", "800E 1 0 1 0"}));
  EXPECT_EQ(yields(YieldGroup::Operator), (QStringList{"- 1 1 1 1", "Ana 3 1 2 0", "Ben 1 1 1 1"}));

  EXPECT_EQ(*store.IdsStartingWith(runs[2].id.left(8).toUpper(), 2, error),
            QStringList{runs[2].id});
  EXPECT_EQ(store.IdsStartingWith(QString(), 9, error)->size(), 5);
}

}  // namespace

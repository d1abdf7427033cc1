#include "records/Schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "records/Transaction.h"

namespace {

// The version from which schema_version has its min_compatible column.
constexpr int CompatibilityKeptSince = 3;

// Every step, version 1 first. Never edit a step once it has shipped: add the
// next one. A step that an older station could no longer write correctly (a
// column it would leave out that must be filled, a table it would have to
// keep up to date) raises minCompatible to its own version.
constexpr std::array<SchemaStep, LatestSchemaVersion> SchemaSteps{{
    {1,
     1,
     {"CREATE TABLE runs ("
      " id TEXT PRIMARY KEY,"
      " station TEXT NOT NULL,"
      " version TEXT NOT NULL,"
      " simulated INTEGER NOT NULL,"
      " bench_file TEXT,"
      " started_at TEXT NOT NULL,"
      " ended_at TEXT NOT NULL,"
      " duration_ms BIGINT NOT NULL,"
      " single_run INTEGER NOT NULL,"
      " listed_tests TEXT,"
      " single_test INTEGER,"
      " clock_mhz INTEGER NOT NULL,"
      " ref_slot BIGINT, ref_pid BIGINT, uut_slot BIGINT, uut_pid BIGINT,"
      " serial TEXT,"
      " verdict TEXT NOT NULL,"
      " result_log TEXT NOT NULL,"
      " detail_log {BLOB} NOT NULL)",
      "CREATE TABLE steps ("
      " run_id TEXT NOT NULL REFERENCES runs(id),"
      " position INTEGER NOT NULL,"
      " step TEXT NOT NULL,"
      " test INTEGER,"
      " failed INTEGER NOT NULL,"
      " lock_up TEXT,"
      " PRIMARY KEY (run_id, position))"},
     true},
    // The FIFO check's figures, and the indexes that list and yield read by.
    // A station of version 1 leaves the figures empty, as for a run without the check.
    {2,
     1,
     {"ALTER TABLE runs ADD COLUMN fifo_frames BIGINT",
      "ALTER TABLE runs ADD COLUMN fifo_measured_bytes BIGINT",
      "ALTER TABLE runs ADD COLUMN fifo_warned INTEGER",
      "CREATE INDEX runs_started ON runs (started_at)",
      "CREATE INDEX runs_serial ON runs (serial, started_at)",
      "CREATE INDEX runs_station ON runs (station, started_at)"},
     true},
    // Each version from here on says which stations may still write it.
    {3, 1, {"ALTER TABLE schema_version ADD COLUMN min_compatible INTEGER"}},
    // The diagnosis's findings, one row each, and the fixture alarm a run
    // raised or had acknowledged before it. An older station leaves them
    // empty, as for a run without findings or alarm.
    {4,
     1,
     {"CREATE TABLE findings ("
      " run_id TEXT NOT NULL REFERENCES runs(id),"
      " position INTEGER NOT NULL,"
      " line INTEGER,"
      " kind TEXT NOT NULL,"
      " side TEXT NOT NULL,"
      " other_line INTEGER,"
      " test INTEGER,"
      " evidence TEXT NOT NULL,"
      " sentence TEXT NOT NULL,"
      " PRIMARY KEY (run_id, position))",
      "ALTER TABLE runs ADD COLUMN fixture_alarm TEXT",
      "ALTER TABLE runs ADD COLUMN alarm_acknowledged TEXT",
      "ALTER TABLE runs ADD COLUMN alarm_acknowledged_at TEXT"},
     true},
    // Each step's own clock and its lines in the result log. A station of an
    // earlier version leaves them empty, as for a step without them.
    {5,
     1,
     {"ALTER TABLE steps ADD COLUMN clock_mhz INTEGER",
      "ALTER TABLE steps ADD COLUMN first_line INTEGER",
      "ALTER TABLE steps ADD COLUMN line_count INTEGER"},
     true},
    // Indexes that let the dashboard and the yield read a span of days from
    // indexes alone: the failed steps by run (the Pareto), the runs in the
    // order in which a board's first run is found, with what the yield counts
    // and filters by, and the runs by station, product ID and bench, which the
    // filters' choices and the FIFO figures sum up. Readers do without them;
    // stations of every version still write the database.
    {6,
     1,
     {"CREATE INDEX steps_failed ON steps (run_id, step) WHERE failed = 1",
      "CREATE INDEX runs_first ON runs (serial, started_at, id, verdict, station, uut_pid,"
      " simulated)",
      "CREATE INDEX runs_group ON runs (station, uut_pid, simulated, started_at, fifo_warned)"}},
    // Who tested the board, and whether the station's test plan was locked
    // for the run. An older station leaves both empty, as for a run of a
    // station that signs in no operator and leaves its plan open.
    {7,
     1,
     {"ALTER TABLE runs ADD COLUMN operator TEXT",
      "ALTER TABLE runs ADD COLUMN plan_locked INTEGER",
      "CREATE INDEX runs_operator ON runs (operator, started_at)"},
     true},
    // Per-day summaries that the yield and the dashboard read in place of
    // the runs (records/Summaries.h says what they count), built here for the
    // records before them. A station of an earlier version would store runs
    // without counting them: only stations of this version write it.
    {8,
     8,
     {"CREATE TABLE summary_runs ("
      " day TEXT NOT NULL, station TEXT NOT NULL, uut_pid BIGINT NOT NULL,"
      " simulated INTEGER NOT NULL, operator_name TEXT NOT NULL,"
      " runs BIGINT NOT NULL, passes BIGINT NOT NULL, fifo_checked BIGINT NOT NULL,"
      " fifo_warned BIGINT NOT NULL, no_stream_listed BIGINT NOT NULL,"
      " last_started TEXT NOT NULL, last_verdict TEXT NOT NULL,"
      " PRIMARY KEY (day, station, uut_pid, simulated, operator_name))",
      "CREATE TABLE summary_firsts ("
      " mask INTEGER NOT NULL, kind INTEGER NOT NULL, day TEXT NOT NULL, station TEXT NOT NULL,"
      " uut_pid BIGINT NOT NULL, simulated INTEGER NOT NULL, operator_name TEXT NOT NULL,"
      " prev_day TEXT NOT NULL, boards BIGINT NOT NULL, passes BIGINT NOT NULL,"
      " PRIMARY KEY (mask, kind, day, station, uut_pid, simulated, operator_name, prev_day))",
      "CREATE TABLE summary_steps ("
      " day TEXT NOT NULL, station TEXT NOT NULL, uut_pid BIGINT NOT NULL,"
      " simulated INTEGER NOT NULL, operator_name TEXT NOT NULL, step TEXT NOT NULL,"
      " failures BIGINT NOT NULL,"
      " PRIMARY KEY (day, station, uut_pid, simulated, operator_name, step))",
      "INSERT INTO summary_runs SELECT SUBSTR(started_at, 1, 10), station,"
      " COALESCE(uut_pid, -1), simulated, COALESCE(operator, ''), COUNT(*),"
      " SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END), COUNT(fifo_warned),"
      " SUM(CASE WHEN fifo_warned = 1 THEN 1 ELSE 0 END),"
      " SUM(CASE WHEN single_run = 0 AND COALESCE(listed_tests, '') = '' THEN 1 ELSE 0 END),"
      " MAX(started_at), '' FROM runs GROUP BY SUBSTR(started_at, 1, 10), station,"
      " COALESCE(uut_pid, -1), simulated, COALESCE(operator, '')",
      "UPDATE summary_runs SET last_verdict = COALESCE((SELECT verdict FROM runs"
      " WHERE runs.started_at = summary_runs.last_started"
      " AND runs.station = summary_runs.station"
      " AND COALESCE(runs.uut_pid, -1) = summary_runs.uut_pid"
      " AND runs.simulated = summary_runs.simulated"
      " AND COALESCE(runs.operator, '') = summary_runs.operator_name"
      " ORDER BY runs.id LIMIT 1), '')",
      // Each run under its board's previous run's day, for each choice of
      // what a filter names (1 station, 2 product ID, 4 bench, 8 operator).
      "WITH masks (m) AS (VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11), "
      "(12), (13), (14), (15))"
      " INSERT INTO summary_firsts (mask, kind, day, station, uut_pid, simulated,"
      " operator_name, prev_day, boards, passes)"
      " SELECT m, 0, day, station, pid, sim, op, prev, COUNT(*), SUM(pass) FROM"
      " (SELECT masks.m AS m, SUBSTR(r.started_at, 1, 10) AS day, r.station AS station,"
      " COALESCE(r.uut_pid, -1) AS pid, r.simulated AS sim, COALESCE(r.operator, '') AS op,"
      " CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END AS pass,"
      " CASE WHEN r.serial IS NULL THEN '' ELSE COALESCE(LAG(SUBSTR(r.started_at, 1, 10))"
      " OVER (PARTITION BY masks.m, r.serial,"
      " CASE WHEN masks.m % 2 = 1 THEN r.station END,"
      " CASE WHEN masks.m / 2 % 2 = 1 THEN COALESCE(r.uut_pid, -1) END,"
      " CASE WHEN masks.m / 4 % 2 = 1 THEN r.simulated END,"
      " CASE WHEN masks.m / 8 = 1 THEN COALESCE(r.operator, '') END"
      " ORDER BY r.started_at, r.id), '') END AS prev"
      " FROM runs r CROSS JOIN masks) x GROUP BY m, day, station, pid, sim, op, prev",
      // The same for each static line a failed run's findings are about.
      "WITH masks (m) AS (VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11), "
      "(12), (13), (14), (15)),"
      " ev AS (SELECT run_id, line FROM findings WHERE line BETWEEN 0 AND 31"
      " UNION SELECT run_id, other_line FROM findings"
      " WHERE line IS NOT NULL AND other_line BETWEEN 0 AND 31)"
      " INSERT INTO summary_firsts (mask, kind, day, station, uut_pid, simulated,"
      " operator_name, prev_day, boards, passes)"
      " SELECT m, line + 1, day, station, pid, sim, op, prev, COUNT(*), 0 FROM"
      " (SELECT masks.m AS m, ev.line AS line, SUBSTR(r.started_at, 1, 10) AS day,"
      " r.station AS station, COALESCE(r.uut_pid, -1) AS pid, r.simulated AS sim,"
      " COALESCE(r.operator, '') AS op,"
      " CASE WHEN r.serial IS NULL THEN '' ELSE COALESCE(LAG(SUBSTR(r.started_at, 1, 10))"
      " OVER (PARTITION BY masks.m, ev.line, r.serial,"
      " CASE WHEN masks.m % 2 = 1 THEN r.station END,"
      " CASE WHEN masks.m / 2 % 2 = 1 THEN COALESCE(r.uut_pid, -1) END,"
      " CASE WHEN masks.m / 4 % 2 = 1 THEN r.simulated END,"
      " CASE WHEN masks.m / 8 = 1 THEN COALESCE(r.operator, '') END"
      " ORDER BY r.started_at, r.id), '') END AS prev"
      " FROM runs r JOIN ev ON ev.run_id = r.id CROSS JOIN masks WHERE r.verdict = 'FAIL') x"
      " GROUP BY m, line, day, station, pid, sim, op, prev",
      "INSERT INTO summary_steps SELECT SUBSTR(r.started_at, 1, 10), r.station,"
      " COALESCE(r.uut_pid, -1), r.simulated, COALESCE(r.operator, ''), s.step, COUNT(*)"
      " FROM runs r JOIN steps s ON s.run_id = r.id WHERE s.failed = 1"
      " GROUP BY SUBSTR(r.started_at, 1, 10), r.station, COALESCE(r.uut_pid, -1), r.simulated,"
      " COALESCE(r.operator, ''), s.step"},
     true},
    // Refused attempts: a board the station would not test, kept with why
    // (NULL for a run). They are no runs: an older station would count one
    // as its board's first run, so only stations of this version write it.
    {9, 9, {"ALTER TABLE runs ADD COLUMN refusal TEXT"}, true},
}};

// What makes a missing, repeated or misplaced step an error when the station is built.
constexpr bool StepsInOrder() {
  for (size_t i = 0; i < SchemaSteps.size(); ++i) {
    const SchemaStep& s = SchemaSteps[i];
    if (s.version != static_cast<int>(i) + 1) return false;
    if (s.minCompatible < 1 || s.minCompatible > s.version) return false;
    if (i > 0 && s.minCompatible < SchemaSteps[i - 1].minCompatible) return false;
    if (s.statements[0] == nullptr) return false;
  }
  return SchemaSteps.back().version == LatestSchemaVersion;
}
static_assert(StepsInOrder(),
              "schema steps: one per version from 1 to LatestSchemaVersion, in order, each with "
              "statements and a min_compatible that never goes down");

bool IsPostgres(const QSqlDatabase& db) { return db.driverName() == QLatin1String("QPSQL"); }

// The error of the statement that failed last on this thread: each thread
// has its own connections.
thread_local QSqlError LastFailure;

QString Reason(const QSqlQuery& q) {
  LastFailure = q.lastError();
  const QString text = q.lastError().text().trimmed();
  return text.isEmpty() ? QStringLiteral("the database did not answer") : text;
}

bool Exec(QSqlDatabase& db, const QString& sql, QString& error, const QVariantList& values = {}) {
  QSqlQuery q(db);
  // Statements without values run as they are: PostgreSQL prepares no DDL.
  bool ok = values.isEmpty() || q.prepare(sql);
  for (const QVariant& v : values) q.addBindValue(v);
  if (ok && (values.isEmpty() ? q.exec(sql) : q.exec())) return true;
  error = Reason(q);
  return false;
}

bool ApplyStep(QSqlDatabase& db, const SchemaStep& step, QString& error) {
  const QString blob = IsPostgres(db) ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
  for (const char* sql : step.statements) {
    if (!sql) break;
    if (!Exec(db, QString::fromLatin1(sql).replace(QLatin1String("{BLOB}"), blob), error))
      return false;
  }
  return step.version >= CompatibilityKeptSince
             ? Exec(db,
                    QStringLiteral(
                        "INSERT INTO schema_version (version, min_compatible) VALUES (?, ?)"),
                    error, {step.version, step.minCompatible})
             : Exec(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"), error,
                    {step.version});
}

struct Found {
  int version = -1;  // -1: could not be read
  int minCompatible = 0;
};

Found ReadVersion(QSqlDatabase& db, QString& error) {
  Found f;
  QSqlQuery q(db);
  if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next()) {
    error = Reason(q);
    return f;
  }
  f.version = q.value(0).isNull() ? 0 : q.value(0).toInt();
  f.minCompatible = f.version;
  if (f.version >= CompatibilityKeptSince) {
    QSqlQuery m(db);
    if (!m.prepare(QStringLiteral("SELECT min_compatible FROM schema_version WHERE version = ?"))) {
      error = Reason(m);
      f.version = -1;
      return f;
    }
    m.addBindValue(f.version);
    if (!m.exec() || !m.next()) {
      error = Reason(m);
      f.version = -1;
      return f;
    }
    if (!m.value(0).isNull()) f.minCompatible = m.value(0).toInt();
  }
  return f;
}

QString TooNew(const Found& f) {
  return QStringLiteral(
             "the database has schema version %1, which only stations of schema version %2 or "
             "later may write; this station writes version %3: update the station")
      .arg(f.version)
      .arg(f.minCompatible)
      .arg(LatestSchemaVersion);
}

}  // namespace

int OldestReadableVersion() {
  int oldest = 1;
  for (const SchemaStep& s : SchemaSteps)
    if (s.readersNeedIt) oldest = s.version;
  return oldest;
}

int SchemaVersion(QSqlDatabase& db) {
  if (!db.tables().contains(QStringLiteral("schema_version"))) return 0;
  QString error;
  return ReadVersion(db, error).version;
}

QSqlError LastSchemaError() { return LastFailure; }

SchemaState MigrateSchema(QSqlDatabase& db, QString& error, int upTo) {
  LastFailure = QSqlError();
  // A new SQLite file gives the pages that pruning frees back to the file
  // system, a few at a time (only a file without tables takes the setting).
  if (!IsPostgres(db) && db.tables().isEmpty())
    QSqlQuery(db).exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"));
  for (;;) {
    Transaction t(db);
    if (!t.Began(error)) return SchemaState::Failed;
    // PostgreSQL: a second station migrating waits here until this one has
    // committed; the lock ends with the transaction.
    if (IsPostgres(db) && !Exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(5452564)"), error))
      return SchemaState::Failed;
    if (!Exec(
            db,
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
            error))
      return SchemaState::Failed;
    const Found found = ReadVersion(db, error);
    if (found.version < 0) return SchemaState::Failed;
    if (found.version > LatestSchemaVersion) {
      if (LatestSchemaVersion < found.minCompatible) {
        error = TooNew(found);
        return SchemaState::Incompatible;
      }
      return t.Commit(error) ? SchemaState::Ready : SchemaState::Failed;
    }
    if (found.version >= upTo) return t.Commit(error) ? SchemaState::Ready : SchemaState::Failed;
    if (!ApplyStep(db, SchemaSteps[static_cast<size_t>(found.version)], error) || !t.Commit(error))
      return SchemaState::Failed;
  }
}

SchemaState CheckSchemaForReading(QSqlDatabase& db, QString& error) {
  LastFailure = QSqlError();
  QSqlQuery q(db);
  if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
    const QSqlError e = q.lastError();
    // The tables are missing, not out of reach: nothing recorded yet.
    if (e.nativeErrorCode() == QLatin1String("42P01") ||
        e.text().contains(QLatin1String("no such table"))) {
      error = QStringLiteral("the database holds no run records yet");
      return SchemaState::Incompatible;
    }
    error = Reason(q);
    return SchemaState::Failed;
  }
  const Found found = ReadVersion(db, error);
  if (found.version < 0) return SchemaState::Failed;
  if (found.version > LatestSchemaVersion && LatestSchemaVersion < found.minCompatible) {
    error = TooNew(found);
    return SchemaState::Incompatible;
  }
  if (found.version < OldestReadableVersion()) {
    error = QStringLiteral(
                "the database has schema version %1, older than this station reads (%2); a run "
                "of this station brings it up to date (reading changes nothing)")
                .arg(found.version)
                .arg(OldestReadableVersion());
    return SchemaState::Incompatible;
  }
  return SchemaState::Ready;
}

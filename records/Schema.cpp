#include "records/Schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

bool IsPostgres(const QSqlDatabase& db) { return db.driverName() == QLatin1String("QPSQL"); }

// Version N's statements. {BLOB} is the driver's binary type. Never edit a
// version once it has shipped: add the next one.
QStringList Migration(int version, bool postgres) {
  const QString blob = postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
  switch (version) {
    case 1:
      return {
          QStringLiteral("CREATE TABLE runs ("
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
                         " detail_log %1 NOT NULL)")
              .arg(blob),
          QStringLiteral("CREATE TABLE steps ("
                         " run_id TEXT NOT NULL REFERENCES runs(id),"
                         " position INTEGER NOT NULL,"
                         " step TEXT NOT NULL,"
                         " test INTEGER,"
                         " failed INTEGER NOT NULL,"
                         " lock_up TEXT,"
                         " PRIMARY KEY (run_id, position))"),
      };
    case 2:
      // The FIFO check's figures, and the indexes that list and yield read by.
      return {
          QStringLiteral("ALTER TABLE runs ADD COLUMN fifo_frames BIGINT"),
          QStringLiteral("ALTER TABLE runs ADD COLUMN fifo_measured_bytes BIGINT"),
          QStringLiteral("ALTER TABLE runs ADD COLUMN fifo_warned INTEGER"),
          QStringLiteral("CREATE INDEX runs_started ON runs (started_at)"),
          QStringLiteral("CREATE INDEX runs_serial ON runs (serial, started_at)"),
          QStringLiteral("CREATE INDEX runs_station ON runs (station, started_at)"),
      };
  }
  return {};
}

bool Exec(QSqlDatabase& db, const QString& sql, QString& error) {
  QSqlQuery q(db);
  if (q.exec(sql)) return true;
  error = q.lastError().text();
  return false;
}

// Opens a write transaction that keeps a second station from migrating at the
// same time: SQLite takes the write lock at BEGIN IMMEDIATE, PostgreSQL an
// advisory lock that the transaction's end releases.
bool BeginExclusive(QSqlDatabase& db, QString& error) {
  if (IsPostgres(db)) {
    return db.transaction()
               ? Exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(5452564)"), error)
               : (error = db.lastError().text(), false);
  }
  return Exec(db, QStringLiteral("BEGIN IMMEDIATE"), error);
}

bool Commit(QSqlDatabase& db, QString& error) {
  if (IsPostgres(db)) {
    if (db.commit()) return true;
    error = db.lastError().text();
    return false;
  }
  return Exec(db, QStringLiteral("COMMIT"), error);
}

void Rollback(QSqlDatabase& db) {
  if (IsPostgres(db)) {
    db.rollback();
  } else {
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
  }
}

int ReadVersion(QSqlDatabase& db) {
  QSqlQuery q(db);
  if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next()) return -1;
  return q.value(0).isNull() ? 0 : q.value(0).toInt();
}

}  // namespace

int SchemaVersion(QSqlDatabase& db) {
  if (!db.tables().contains(QStringLiteral("schema_version"))) return 0;
  return ReadVersion(db);
}

bool MigrateSchema(QSqlDatabase& db, QString& error, int upTo) {
  for (;;) {
    if (!BeginExclusive(db, error)) return false;
    bool ok = Exec(
        db, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
        error);
    const int version = ok ? ReadVersion(db) : -1;
    if (ok && version < 0) {
      error = QStringLiteral("cannot read the schema version");
      ok = false;
    }
    if (ok && version > LatestSchemaVersion) {
      error = QStringLiteral("the database has schema version %1, newer than this station's %2")
                  .arg(version)
                  .arg(LatestSchemaVersion);
      ok = false;
    }
    if (ok && version >= upTo) return Commit(db, error);
    if (ok) {
      for (const QString& sql : Migration(version + 1, IsPostgres(db)))
        if (!(ok = Exec(db, sql, error))) break;
    }
    if (ok) {
      QSqlQuery q(db);
      q.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
      q.addBindValue(version + 1);
      ok = q.exec();
      if (!ok) error = q.lastError().text();
    }
    if (ok) ok = Commit(db, error);
    if (!ok) {
      Rollback(db);
      return false;
    }
  }
}

#include "records/RecordStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include "records/Schema.h"

namespace {

QVariant Text(const QString& s) { return s.isNull() ? QVariant(QString(QLatin1String(""))) : s; }
QVariant NullText() { return QVariant(QMetaType::fromType<QString>()); }
QVariant NullInt() { return QVariant(QMetaType::fromType<qint64>()); }
QVariant Int(qint64 v) { return v < 0 ? NullInt() : QVariant(v); }
QVariant Flag(bool b) { return b ? 1 : 0; }

QString JoinLines(const QStringList& lines) { return lines.join(QStringLiteral("\r\n")); }
QStringList SplitLines(const QString& text) {
  return text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
}

QString ListedText(const QList<int>& tests) {
  QStringList parts;
  for (int n : tests) parts.append(QString::number(n));
  return parts.join(QLatin1Char(','));
}

QList<int> ListedTests(const QString& text) {
  QList<int> tests;
  if (text.isEmpty()) return tests;
  for (const QString& part : text.split(QLatin1Char(','))) tests.append(part.toInt());
  return tests;
}

// Appends the filter's conditions, each a fixed fragment with its value bound.
struct Where {
  QString sql;
  QVariantList values;
  void Add(const char* fragment, const QVariant& value) {
    sql += sql.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
    sql += QLatin1String(fragment);
    values.append(value);
  }
};

Where Conditions(const RecordFilter& f) {
  Where w;
  if (!f.since.isEmpty()) w.Add("started_at >= ?", f.since);
  if (!f.until.isEmpty()) w.Add("started_at < ?", f.until);
  if (f.serial) w.Add("serial = ?", *f.serial);
  if (!f.verdict.isEmpty()) w.Add("verdict = ?", f.verdict);
  if (f.station) w.Add("station = ?", *f.station);
  return w;
}

bool Run(QSqlQuery& q, const QString& sql, const QVariantList& values) {
  if (!q.prepare(sql)) return false;
  for (const QVariant& v : values) q.addBindValue(v);
  return q.exec();
}

// The columns in `select`, the rows the filter lets through in `order`, at most
// the filter's limit of them; every value bound.
bool RunFiltered(QSqlQuery& q, const char* select, const RecordFilter& filter, const char* order) {
  Where w = Conditions(filter);
  QString sql = QLatin1String(select) + w.sql + QLatin1String(order);
  if (filter.limit >= 0) {
    sql += QStringLiteral(" LIMIT ?");
    w.values.append(filter.limit);
  }
  q.setForwardOnly(true);
  return Run(q, sql, w.values);
}

QStringList FirstColumn(QSqlQuery& q) {
  QStringList values;
  while (q.next()) values.append(q.value(0).toString());
  return values;
}

}  // namespace

RecordStore::RecordStore(RecordsTarget target)
    : target_(std::move(target)),
      connection_(QStringLiteral("records-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
}

RecordStore::~RecordStore() {
  Close();
  db_ = QSqlDatabase();
  if (QSqlDatabase::contains(connection_)) QSqlDatabase::removeDatabase(connection_);
}

bool RecordStore::IsOpen() const { return db_.isValid() && db_.isOpen(); }

void RecordStore::Close() {
  if (db_.isValid()) db_.close();
}

bool RecordStore::Open(QString& error, bool create, int schemaVersion) {
  Close();
  const bool postgres = target_.kind == RecordsTarget::Kind::PostgreSQL;
  if (!db_.isValid()) {
    db_ = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                    connection_);
    if (!db_.isValid()) {
      error = QStringLiteral("the Qt SQL driver for %1 is not installed")
                  .arg(postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite"));
      return false;
    }
  }
  if (postgres) {
    db_.setHostName(target_.host);
    db_.setPort(target_.port);
    db_.setUserName(target_.user);
    db_.setDatabaseName(target_.database);
    // The password, if any, libpq takes from PGPASSWORD or ~/.pgpass itself.
    db_.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=tarvel-station"));
  } else {
    const QFileInfo file(target_.path);
    if (!file.exists()) {
      if (!create) {
        error = QStringLiteral("no records database at %1").arg(target_.path);
        return false;
      }
      if (!QDir().mkpath(file.absolutePath())) {
        error = QStringLiteral("cannot make the folder %1").arg(file.absolutePath());
        return false;
      }
    }
    db_.setDatabaseName(target_.path);
    // Another station writing to the same file holds its lock for one record.
    db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
  }
  if (!db_.open()) {
    error = db_.lastError().text().trimmed();
    if (error.isEmpty()) error = QStringLiteral("cannot connect");
    return false;
  }
  if (postgres) {
    // The server's notices ("already exists, skipping") are no news to the operator.
    QSqlQuery(db_).exec(QStringLiteral("SET client_min_messages TO WARNING"));
  } else {
    QSqlQuery q(db_);
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()) {
      error = q.lastError().text();
      Close();
      return false;
    }
    q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
  }
  if (!MigrateSchema(db_, error, schemaVersion)) {
    Close();
    return false;
  }
  return true;
}

bool RecordStore::Begin(QString& error) {
  QSqlQuery q(db_);
  // SQLite takes its write lock at once, so that two stations queue at the
  // start of a record rather than fail half way through.
  if (target_.kind == RecordsTarget::Kind::SQLite ? q.exec(QStringLiteral("BEGIN IMMEDIATE"))
                                                  : q.exec(QStringLiteral("BEGIN")))
    return true;
  Failed(error, q.lastError().text());
  return false;
}

bool RecordStore::Commit(QString& error) {
  QSqlQuery q(db_);
  if (q.exec(QStringLiteral("COMMIT"))) return true;
  const QString why = q.lastError().text();
  Rollback();
  Failed(error, why);
  return false;
}

void RecordStore::Rollback() { QSqlQuery(db_).exec(QStringLiteral("ROLLBACK")); }

void RecordStore::Failed(QString& error, const QString& what) {
  error = what.trimmed();
  if (error.isEmpty()) error = QStringLiteral("the database did not answer");
  // A PostgreSQL connection that has gone stays "open"; the next call starts afresh.
  if (target_.kind == RecordsTarget::Kind::PostgreSQL) Close();
}

RecordStore::StoreResult RecordStore::Store(const RunRecord& r, QString& error) {
  if (!IsOpen() && !Open(error)) return StoreResult::Failed;
  if (!Begin(error)) return StoreResult::Failed;
  QSqlQuery q(db_);
  const bool ran =
      Run(q,
          QStringLiteral(
              "INSERT INTO runs (id, station, version, simulated, bench_file, started_at, ended_at,"
              " duration_ms, single_run, listed_tests, single_test, clock_mhz, ref_slot, ref_pid,"
              " uut_slot, uut_pid, serial, verdict, result_log, detail_log, fifo_frames,"
              " fifo_measured_bytes, fifo_warned)"
              " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
              " ON CONFLICT (id) DO NOTHING"),
          {r.id,
           Text(r.station),
           Text(r.version),
           Flag(r.simulated),
           r.benchFile.isEmpty() ? NullText() : QVariant(r.benchFile),
           RecordTime(r.started),
           RecordTime(r.ended),
           r.durationMs,
           Flag(r.single),
           r.single ? NullText() : QVariant(ListedText(r.listed)),
           r.single ? QVariant(r.singleTest) : NullInt(),
           r.clockMHz,
           Int(r.refSlot),
           Int(r.refPid),
           Int(r.uutSlot),
           Int(r.uutPid),
           r.hasSerial ? QVariant(Text(r.serial)) : NullText(),
           r.verdict,
           JoinLines(r.resultLog),
           qCompress(JoinLines(r.detailLog).toUtf8(), 6),
           r.fifoChecked ? QVariant(r.fifoFrames) : NullInt(),
           r.fifoChecked ? QVariant(r.fifoMeasuredBytes) : NullInt(),
           r.fifoChecked ? Flag(r.fifoWarned) : NullInt()});
  if (!ran) {
    const QString why = q.lastError().text();
    Rollback();
    Failed(error, why);
    return StoreResult::Failed;
  }
  if (q.numRowsAffected() == 0) {
    Rollback();
    return StoreResult::AlreadyStored;
  }
  int position = 0;
  for (const StepRecord& s : r.steps) {
    QSqlQuery step(db_);
    if (!Run(step,
             QStringLiteral("INSERT INTO steps (run_id, position, step, test, failed, lock_up)"
                            " VALUES (?, ?, ?, ?, ?, ?)"),
             {r.id, position++, s.step, s.test < 0 ? NullInt() : QVariant(s.test), Flag(s.failed),
              s.lockUp.isEmpty() ? NullText() : QVariant(s.lockUp)})) {
      const QString why = step.lastError().text();
      Rollback();
      Failed(error, why);
      return StoreResult::Failed;
    }
  }
  return Commit(error) ? StoreResult::Stored : StoreResult::Failed;
}

std::optional<RunRecord> RecordStore::Load(const QString& id, QString& error) {
  error.clear();
  if (!IsOpen() && !Open(error)) return std::nullopt;
  QSqlQuery q(db_);
  if (!Run(
          q,
          QStringLiteral("SELECT id, station, version, simulated, bench_file, started_at, ended_at,"
                         " duration_ms, single_run, listed_tests, single_test, clock_mhz, ref_slot,"
                         " ref_pid, uut_slot, uut_pid, serial, verdict, result_log, detail_log,"
                         " fifo_frames, fifo_measured_bytes, fifo_warned FROM runs WHERE id = ?"),
          {id})) {
    Failed(error, q.lastError().text());
    return std::nullopt;
  }
  if (!q.next()) return std::nullopt;  // no such record: error stays empty
  RunRecord r;
  auto i64 = [&](int col) {
    return q.value(col).isNull() ? qint64{-1} : q.value(col).toLongLong();
  };
  r.id = q.value(0).toString();
  r.station = q.value(1).toString();
  r.version = q.value(2).toString();
  r.simulated = q.value(3).toInt() != 0;
  r.benchFile = q.value(4).toString();
  r.started = ParseRecordTime(q.value(5).toString());
  r.ended = ParseRecordTime(q.value(6).toString());
  r.durationMs = q.value(7).toLongLong();
  r.single = q.value(8).toInt() != 0;
  r.listed = ListedTests(q.value(9).toString());
  r.singleTest = static_cast<int>(i64(10));
  r.clockMHz = q.value(11).toInt();
  r.refSlot = i64(12);
  r.refPid = i64(13);
  r.uutSlot = i64(14);
  r.uutPid = i64(15);
  r.hasSerial = !q.value(16).isNull();
  r.serial = q.value(16).toString();
  r.verdict = q.value(17).toString();
  r.resultLog = SplitLines(q.value(18).toString());
  r.detailLog = SplitLines(QString::fromUtf8(qUncompress(q.value(19).toByteArray())));
  r.fifoChecked = !q.value(20).isNull();
  r.fifoFrames = r.fifoChecked ? q.value(20).toLongLong() : 0;
  r.fifoMeasuredBytes = r.fifoChecked ? q.value(21).toLongLong() : 0;
  r.fifoWarned = r.fifoChecked && q.value(22).toInt() != 0;

  QSqlQuery s(db_);
  if (!Run(s,
           QStringLiteral("SELECT step, test, failed, lock_up FROM steps WHERE run_id = ?"
                          " ORDER BY position"),
           {id})) {
    Failed(error, s.lastError().text());
    return std::nullopt;
  }
  while (s.next()) {
    StepRecord step;
    step.step = s.value(0).toString();
    step.test = s.value(1).isNull() ? -1 : s.value(1).toInt();
    step.failed = s.value(2).toInt() != 0;
    step.lockUp = s.value(3).toString();
    r.steps.push_back(step);
  }
  return r;
}

bool RecordStore::Remove(const QString& id, QString& error) {
  if (!IsOpen() && !Open(error)) return false;
  if (!Begin(error)) return false;
  for (const char* sql : {"DELETE FROM steps WHERE run_id = ?", "DELETE FROM runs WHERE id = ?"}) {
    QSqlQuery q(db_);
    if (!Run(q, QLatin1String(sql), {id})) {
      const QString why = q.lastError().text();
      Rollback();
      Failed(error, why);
      return false;
    }
  }
  return Commit(error);
}

std::optional<QStringList> RecordStore::OldestIds(int count, QString& error) {
  if (!IsOpen() && !Open(error)) return std::nullopt;
  QSqlQuery q(db_);
  if (!Run(q, QStringLiteral("SELECT id FROM runs ORDER BY started_at, id LIMIT ?"), {count})) {
    Failed(error, q.lastError().text());
    return std::nullopt;
  }
  return FirstColumn(q);
}

std::optional<qint64> RecordStore::Count(QString& error) {
  if (!IsOpen() && !Open(error)) return std::nullopt;
  QSqlQuery q(db_);
  if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM runs")) || !q.next()) {
    Failed(error, q.lastError().text());
    return std::nullopt;
  }
  return q.value(0).toLongLong();
}

std::optional<std::vector<RunSummary>> RecordStore::List(const RecordFilter& filter,
                                                         QString& error) {
  if (!IsOpen() && !Open(error)) return std::nullopt;
  QSqlQuery q(db_);
  if (!RunFiltered(q,
                   "SELECT id, started_at, station, serial, uut_pid, verdict, duration_ms"
                   " FROM runs",
                   filter, " ORDER BY started_at DESC, id DESC")) {
    Failed(error, q.lastError().text());
    return std::nullopt;
  }
  std::vector<RunSummary> rows;
  while (q.next()) {
    RunSummary s;
    s.id = q.value(0).toString();
    s.started = q.value(1).toString();
    s.station = q.value(2).toString();
    s.hasSerial = !q.value(3).isNull();
    s.serial = q.value(3).toString();
    s.uutPid = q.value(4).isNull() ? -1 : q.value(4).toLongLong();
    s.verdict = q.value(5).toString();
    s.durationMs = q.value(6).toLongLong();
    rows.push_back(std::move(s));
  }
  return rows;
}

std::optional<QStringList> RecordStore::IdsStartingWith(const QString& prefix, int max,
                                                        QString& error) {
  if (!IsOpen() && !Open(error)) return std::nullopt;
  // Ids are lower-case hex and dashes, so the range of ids with this prefix is
  // [prefix, prefix + '~'): no pattern characters to escape.
  QSqlQuery q(db_);
  if (!Run(q, QStringLiteral("SELECT id FROM runs WHERE id >= ? AND id < ? ORDER BY id LIMIT ?"),
           {prefix.isEmpty() ? QStringLiteral("!") : prefix.toLower(),
            prefix.toLower() + QLatin1Char('~'), max})) {
    Failed(error, q.lastError().text());
    return std::nullopt;
  }
  return FirstColumn(q);
}

std::optional<QStringList> RecordStore::Ids(const RecordFilter& filter, QString& error) {
  if (!IsOpen() && !Open(error)) return std::nullopt;
  QSqlQuery q(db_);
  if (!RunFiltered(q, "SELECT id FROM runs", filter, " ORDER BY started_at, id")) {
    Failed(error, q.lastError().text());
    return std::nullopt;
  }
  return FirstColumn(q);
}

std::optional<std::vector<YieldRow>> RecordStore::Yield(const RecordFilter& filter, YieldGroup by,
                                                        QString& error) {
  if (!IsOpen() && !Open(error)) return std::nullopt;
  const Where w = Conditions(filter);
  // The grouping is one of three fixed expressions, never text from outside.
  const QString group = by == YieldGroup::Day       ? QStringLiteral("SUBSTR(started_at, 1, 10)")
                        : by == YieldGroup::Station ? QStringLiteral("station")
                                                    : QStringLiteral("uut_pid");
  const QString sql =
      QStringLiteral(
          "WITH f AS (SELECT %1 AS g, verdict,"
          " CASE WHEN serial IS NULL THEN 1"
          " ELSE ROW_NUMBER() OVER (PARTITION BY serial ORDER BY started_at, id) END AS nth"
          " FROM runs%2)"
          " SELECT g, COUNT(*),"
          " SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END),"
          " SUM(CASE WHEN nth = 1 THEN 1 ELSE 0 END),"
          " SUM(CASE WHEN nth = 1 AND verdict = 'PASS' THEN 1 ELSE 0 END)"
          " FROM f GROUP BY g ORDER BY g")
          .arg(group, w.sql);
  QSqlQuery q(db_);
  q.setForwardOnly(true);
  if (!Run(q, sql, w.values)) {
    Failed(error, q.lastError().text());
    return std::nullopt;
  }
  std::vector<YieldRow> rows;
  while (q.next()) {
    YieldRow y;
    if (by == YieldGroup::Pid) {
      y.group = q.value(0).isNull() ? QStringLiteral("-")
                                    : QStringLiteral("%1")
                                          .arg(q.value(0).toLongLong(), 4, 16, QLatin1Char('0'))
                                          .toUpper();
    } else {
      y.group = q.value(0).toString();
    }
    y.runs = q.value(1).toLongLong();
    y.passes = q.value(2).toLongLong();
    y.boards = q.value(3).toLongLong();
    y.firstPasses = q.value(4).toLongLong();
    rows.push_back(std::move(y));
  }
  return rows;
}

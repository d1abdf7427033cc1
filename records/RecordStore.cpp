#include "records/RecordStore.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QThread>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "records/PrivateFiles.h"
#include "records/Schema.h"
#include "records/ServerDeadline.h"
#include "records/Summaries.h"
#include "records/Transaction.h"

namespace {

QVariant Text(const QString& s) { return s.isNull() ? QVariant(QString(QLatin1String(""))) : s; }
QVariant NullText() { return QVariant(QMetaType::fromType<QString>()); }
QVariant NullInt() { return QVariant(QMetaType::fromType<qint64>()); }
QVariant Int(qint64 v) { return v < 0 ? NullInt() : QVariant(v); }
QVariant Flag(bool b) { return b ? 1 : 0; }
qint64 IntOr(const QVariant& v, qint64 missing) { return v.isNull() ? missing : v.toLongLong(); }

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

// The runs table's columns, each with how a record fills it and how it fills
// a record: the one list that storing and loading both go by. Loading goes in
// this order (the FIFO figures are read after fifo_frames says whether the
// check ran).
struct RunColumn {
  const char* name;
  QVariant (*value)(const RunRecord&);
  void (*load)(RunRecord&, const QVariant&);
  int since = 1;  // the schema version that added it
};

using R = RunRecord;
using V = QVariant;
const RunColumn RunColumns[] = {
    {"id", [](const R& r) -> V { return r.id; }, [](R& r, const V& v) { r.id = v.toString(); }},
    {"station", [](const R& r) { return Text(r.station); },
     [](R& r, const V& v) { r.station = v.toString(); }},
    {"version", [](const R& r) { return Text(r.version); },
     [](R& r, const V& v) { r.version = v.toString(); }},
    {"simulated", [](const R& r) { return Flag(r.simulated); },
     [](R& r, const V& v) { r.simulated = v.toInt() != 0; }},
    {"bench_file", [](const R& r) { return r.benchFile.isEmpty() ? NullText() : V(r.benchFile); },
     [](R& r, const V& v) { r.benchFile = v.toString(); }},
    {"started_at", [](const R& r) -> V { return RecordTime(r.started); },
     [](R& r, const V& v) { r.started = ParseRecordTime(v.toString()); }},
    {"ended_at", [](const R& r) -> V { return RecordTime(r.ended); },
     [](R& r, const V& v) { r.ended = ParseRecordTime(v.toString()); }},
    {"duration_ms", [](const R& r) -> V { return r.durationMs; },
     [](R& r, const V& v) { r.durationMs = v.toLongLong(); }},
    {"single_run", [](const R& r) { return Flag(r.single); },
     [](R& r, const V& v) { r.single = v.toInt() != 0; }},
    {"listed_tests", [](const R& r) { return r.single ? NullText() : V(ListedText(r.listed)); },
     [](R& r, const V& v) { r.listed = ListedTests(v.toString()); }},
    {"single_test", [](const R& r) { return r.single ? V(r.singleTest) : NullInt(); },
     [](R& r, const V& v) { r.singleTest = static_cast<int>(IntOr(v, -1)); }},
    {"clock_mhz", [](const R& r) -> V { return r.clockMHz; },
     [](R& r, const V& v) { r.clockMHz = v.toInt(); }},
    {"ref_slot", [](const R& r) { return Int(r.refSlot); },
     [](R& r, const V& v) { r.refSlot = IntOr(v, -1); }},
    {"ref_pid", [](const R& r) { return Int(r.refPid); },
     [](R& r, const V& v) { r.refPid = IntOr(v, -1); }},
    {"uut_slot", [](const R& r) { return Int(r.uutSlot); },
     [](R& r, const V& v) { r.uutSlot = IntOr(v, -1); }},
    {"uut_pid", [](const R& r) { return Int(r.uutPid); },
     [](R& r, const V& v) { r.uutPid = IntOr(v, -1); }},
    {"serial", [](const R& r) { return r.hasSerial ? Text(r.serial) : NullText(); },
     [](R& r, const V& v) {
       r.hasSerial = !v.isNull();
       r.serial = v.toString();
     }},
    {"verdict", [](const R& r) -> V { return r.verdict; },
     [](R& r, const V& v) { r.verdict = v.toString(); }},
    // Never NULL: a refused attempt may have no result log.
    {"result_log", [](const R& r) { return Text(JoinLines(r.resultLog)); },
     [](R& r, const V& v) { r.resultLog = SplitLines(v.toString()); }},
    {"detail_log", [](const R& r) -> V { return qCompress(JoinLines(r.detailLog).toUtf8(), 6); },
     [](R& r, const V& v) {
       r.detailLog = SplitLines(QString::fromUtf8(qUncompress(v.toByteArray())));
     }},
    {"fifo_frames", [](const R& r) { return r.fifoChecked ? V(r.fifoFrames) : NullInt(); },
     [](R& r, const V& v) {
       r.fifoChecked = !v.isNull();
       r.fifoFrames = IntOr(v, 0);
     }},
    {"fifo_measured_bytes",
     [](const R& r) { return r.fifoChecked ? V(r.fifoMeasuredBytes) : NullInt(); },
     [](R& r, const V& v) { r.fifoMeasuredBytes = r.fifoChecked ? IntOr(v, 0) : 0; }},
    {"fifo_warned", [](const R& r) { return r.fifoChecked ? Flag(r.fifoWarned) : NullInt(); },
     [](R& r, const V& v) { r.fifoWarned = r.fifoChecked && v.toInt() != 0; }},
    {"fixture_alarm",
     [](const R& r) { return r.fixtureAlarm.isEmpty() ? NullText() : V(r.fixtureAlarm); },
     [](R& r, const V& v) { r.fixtureAlarm = v.toString(); }},
    {"alarm_acknowledged",
     [](const R& r) { return r.acknowledgedAlarm.isEmpty() ? NullText() : V(r.acknowledgedAlarm); },
     [](R& r, const V& v) { r.acknowledgedAlarm = v.toString(); }},
    {"alarm_acknowledged_at",
     [](const R& r) {
       return r.acknowledgedAlarm.isEmpty() ? NullText() : V(RecordTime(r.acknowledgedAt));
     },
     [](R& r, const V& v) {
       if (!v.isNull()) r.acknowledgedAt = ParseRecordTime(v.toString());
     }},
    // An older station's runs have neither: no operator, a plan not locked.
    {"operator",
     [](const R& r) { return r.operatorName.isEmpty() ? NullText() : V(r.operatorName); },
     [](R& r, const V& v) { r.operatorName = v.toString(); }},
    {"plan_locked", [](const R& r) { return Flag(r.planLocked); },
     [](R& r, const V& v) { r.planLocked = v.toInt() != 0; }},
    // Set for a refused attempt and only for one, even when its reason is empty.
    {"refusal", [](const R& r) { return r.Refused() ? Text(r.refusal) : NullText(); },
     [](R& r, const V& v) { r.refusal = v.toString(); }, 9},
};

// The columns a database of schema version `version` has (all of them from
// the latest on).
bool HasColumn(const RunColumn& c, int version) { return c.since <= version; }

QString RunColumnNames(int version = LatestSchemaVersion) {
  QStringList names;
  for (const RunColumn& c : RunColumns)
    if (HasColumn(c, version)) names.append(QLatin1String(c.name));
  return names.join(QStringLiteral(", "));
}

QString MakeInsertRun(int version) {
  QStringList marks;
  for (const RunColumn& c : RunColumns)
    if (HasColumn(c, version)) marks.append(QStringLiteral("?"));
  return QStringLiteral("INSERT INTO runs (%1) VALUES (%2) ON CONFLICT (id) DO NOTHING")
      .arg(RunColumnNames(version), marks.join(QStringLiteral(", ")));
}

// A database of an older version (a test's, a benchmark's) takes the columns
// it has, as a station of that version wrote them.
QString InsertRun(int version) {
  static const QString latest = MakeInsertRun(LatestSchemaVersion);
  return version >= LatestSchemaVersion ? latest : MakeInsertRun(version);
}

const QString& SelectRun() {
  static const QString sql =
      QStringLiteral("SELECT %1 FROM runs WHERE id = ?").arg(RunColumnNames());
  return sql;
}

// A batch's rows go to a table in statements of many rows each: a few round
// trips to a server for the batch rather than one or more a record. Each
// statement stays within SQLite's limit of bound values (32,766) and, with the
// logs, within a few megabytes.
constexpr int kMaxBoundValues = 30000;
constexpr qint64 kMaxStatementBytes = 8 << 20;
// Ids in one "IN (?, ...)" of a batch's reads and removals.
constexpr int kIdsPerStatement = 500;

QString Marks(int count) {
  return count == 0 ? QString() : QStringLiteral("?, ").repeated(count - 1) + QStringLiteral("?");
}

qint64 ValueBytes(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) return 2 * static_cast<qint64>(v.toString().size());
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray().size();
  return 8;
}

// Rows of `columns` values for "head (?, ...), (?, ...) tail": a statement is
// sent once full and by Flush; `got` reads each statement's rows (RETURNING).
class RowStatements {
 public:
  RowStatements(RecordStore& store, QString head, int columns, QString tail = QString(),
                std::function<void(QSqlQuery&)> got = {})
      : store_(store),
        head_(std::move(head)),
        tail_(std::move(tail)),
        columns_(columns),
        got_(std::move(got)) {}

  // The row being made: its values go here, then EndRow.
  QVariantList& Values() { return values_; }
  bool EndRow(QString& error) {
    for (qsizetype i = values_.size() - columns_; i < values_.size(); ++i)
      bytes_ += ValueBytes(values_[i]);
    if (values_.size() + columns_ > kMaxBoundValues || bytes_ >= kMaxStatementBytes)
      return Flush(error);
    return true;
  }
  bool Flush(QString& error) {
    const int rows = static_cast<int>(values_.size()) / columns_;
    if (rows == 0) return true;
    const QString one = QStringLiteral("(") + Marks(columns_) + QStringLiteral(")");
    QStringList marks;
    marks.reserve(rows);
    for (int i = 0; i < rows; ++i) marks.append(one);
    auto q = store_.Exec(head_ + marks.join(QStringLiteral(", ")) + tail_, values_, error);
    values_.clear();
    bytes_ = 0;
    if (!q) return false;
    if (got_) got_(*q);
    return true;
  }

 private:
  RecordStore& store_;
  QString head_;
  QString tail_;
  int columns_;
  std::function<void(QSqlQuery&)> got_;
  QVariantList values_;
  qint64 bytes_ = 0;
};

// A record's steps and findings, as rows of their tables.
const QString InsertSteps = QStringLiteral(
    "INSERT INTO steps (run_id, position, step, test, failed, lock_up, clock_mhz,"
    " first_line, line_count) VALUES ");
const QString InsertFindings = QStringLiteral(
    "INSERT INTO findings (run_id, position, line, kind, side, other_line, test, evidence,"
    " sentence) VALUES ");
constexpr int kStepColumns = 9;
constexpr int kFindingColumns = 9;

bool AddStepRows(const RunRecord& r, RowStatements& steps, QString& error) {
  int position = 0;
  for (const StepRecord& s : r.steps) {
    const bool lines = s.firstLine >= 0 && s.lineCount > 0;
    steps.Values() << r.id << position++ << s.step << (s.test < 0 ? NullInt() : QVariant(s.test))
                   << Flag(s.failed) << (s.lockUp.isEmpty() ? NullText() : QVariant(s.lockUp))
                   << (s.clockMHz > 0 ? QVariant(s.clockMHz) : NullInt())
                   << (lines ? QVariant(s.firstLine) : NullInt())
                   << (lines ? QVariant(s.lineCount) : NullInt());
    if (!steps.EndRow(error)) return false;
  }
  return true;
}

bool AddFindingRows(const RunRecord& r, RowStatements& findings, QString& error) {
  int position = 0;
  for (const FindingRecord& f : r.findings) {
    findings.Values() << r.id << position++ << Int(f.line) << Text(f.kind) << Text(f.side)
                      << Int(f.otherLine) << Int(f.test) << Text(f.evidence) << Text(f.sentence);
    if (!findings.EndRow(error)) return false;
  }
  return true;
}

const char* const StepColumnsRead =
    "step, test, failed, lock_up, clock_mhz, first_line, line_count";
const char* const FindingColumnsRead = "line, kind, side, other_line, test, evidence, sentence";

// A row of StepColumnsRead from `at` on.
StepRecord StepFrom(const QSqlQuery& s, int at) {
  StepRecord step;
  step.step = s.value(at).toString();
  step.test = static_cast<int>(IntOr(s.value(at + 1), -1));
  step.failed = s.value(at + 2).toInt() != 0;
  step.lockUp = s.value(at + 3).toString();
  step.clockMHz = static_cast<int>(IntOr(s.value(at + 4), 0));
  if (!s.value(at + 5).isNull() && !s.value(at + 6).isNull()) {
    step.firstLine = s.value(at + 5).toInt();
    step.lineCount = s.value(at + 6).toInt();
  }
  return step;
}

// A row of FindingColumnsRead from `at` on.
FindingRecord FindingFrom(const QSqlQuery& f, int at) {
  FindingRecord finding;
  finding.line = static_cast<int>(IntOr(f.value(at), -1));
  finding.kind = f.value(at + 1).toString();
  finding.side = f.value(at + 2).toString();
  finding.otherLine = static_cast<int>(IntOr(f.value(at + 3), -1));
  finding.test = static_cast<int>(IntOr(f.value(at + 4), -1));
  finding.evidence = f.value(at + 5).toString();
  finding.sentence = f.value(at + 6).toString();
  return finding;
}

RunRecord RunFrom(const QSqlQuery& q) {
  RunRecord r;
  int column = 0;
  for (const RunColumn& c : RunColumns) c.load(r, q.value(column++));
  return r;
}

// Appends the filter's conditions, each a fixed fragment with its value bound.
struct Where {
  QString sql;
  QVariantList values;
  void Add(const char* fragment) {
    sql += sql.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
    sql += QLatin1String(fragment);
  }
  void Add(const char* fragment, const QVariant& value) {
    Add(fragment);
    values.append(value);
  }
};

Where Conditions(const RecordFilter& f) {
  Where w;
  // Runs, or refused attempts only: never the two together. By the verdict,
  // which the indexes that the yield and the summaries read by hold.
  w.Add(f.refused ? "verdict = 'REFUSED'" : "verdict <> 'REFUSED'");
  if (!f.since.isEmpty()) w.Add("started_at >= ?", f.since);
  if (!f.until.isEmpty()) w.Add("started_at < ?", f.until);
  if (f.serial) w.Add("serial = ?", *f.serial);
  if (!f.verdict.isEmpty()) w.Add("verdict = ?", f.verdict);
  if (f.station) w.Add("station = ?", *f.station);
  if (f.withoutSimulated) w.Add("simulated = ?", 0);
  if (f.uutPid) w.Add("uut_pid = ?", *f.uutPid);
  if (f.simulated) w.Add("simulated = ?", *f.simulated ? 1 : 0);
  if (f.operatorName) {
    // An empty name: the runs without an operator, stored as NULL.
    if (f.operatorName->isEmpty())
      w.Add("operator IS NULL");
    else
      w.Add("operator = ?", *f.operatorName);
  }
  return w;
}

// The columns in `select`, the rows the filter lets through in `order`, at
// most the filter's limit of them.
Where Filtered(const char* select, const RecordFilter& filter, const char* order) {
  Where w = Conditions(filter);
  w.sql = QLatin1String(select) + w.sql + QLatin1String(order);
  if (filter.limit >= 0) {
    w.sql += QStringLiteral(" LIMIT ?");
    w.values.append(filter.limit);
  }
  return w;
}

// `row` runs before each row is read.
template <typename Row>
QStringList FirstColumn(QSqlQuery& q, Row row) {
  QStringList values;
  while ((row(), q.next())) values.append(q.value(0).toString());
  return values;
}

// PostgreSQL says what went wrong in its SQLSTATE; a connection that failed
// has none, only libpq's text.
RecordStore::Failure Classify(const QSqlError& e, bool postgres) {
  using F = RecordStore::Failure;
  const QString code = e.nativeErrorCode();
  if (postgres) {
    // 22 data exception, 23 integrity constraint, 54 program limit (an index
    // row too large): this record's content.
    if (code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23")) ||
        code.startsWith(QLatin1String("54")))
      return F::Refused;
    // 28 authorization, 3D no such database, 42501 no privilege, 25006 a
    // read-only session asked to write, 42P01/42703 a table or column missing.
    if (code.startsWith(QLatin1String("28")) || code.startsWith(QLatin1String("3D")) ||
        code == QLatin1String("42501") || code == QLatin1String("25006") ||
        code == QLatin1String("42P01") || code == QLatin1String("42703"))
      return F::Setup;
    if (code.isEmpty()) {
      const QString text = e.text();
      for (const char* setup : {"pg_hba.conf", "authentication failed", "password",
                                "does not exist", "permission denied"})
        if (text.contains(QLatin1String(setup), Qt::CaseInsensitive)) return F::Setup;
    }
    return F::Outage;
  }
  // SQLite's (extended) result codes, whose low byte is the primary code:
  // 18 too big, 19 constraint, 20 type mismatch.
  const int primary = code.toInt() & 0xFF;
  if (primary == 18 || primary == 19 || primary == 20) return F::Refused;
  return F::Outage;
}

// SQLite answers a read-only connection to a WAL database whose -shm file it
// cannot make with SQLITE_READONLY (8) on the first read.
bool ReadableInPlace(QSqlDatabase& db) {
  QSqlQuery q(db);
  if (q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"))) return true;
  return (q.lastError().nativeErrorCode().toInt() & 0xFF) != 8;
}

// How long a statement waits for another station's lock on a SQLite file.
constexpr int kSqliteBusyMs = 10000;

// Puts the file in WAL mode (it stays so). Changing the mode takes the file's
// exclusive lock without SQLite's busy handler: a second station opening a
// new file while the first makes it is told "database is locked" at once. It
// waits as long as for any other lock; once the file is in WAL mode nothing
// waits here.
bool UseWal(QSqlDatabase& db, QSqlError& why) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.next()) return true;
    why = q.lastError();
    // 5 SQLITE_BUSY, 6 SQLITE_LOCKED.
    const int primary = why.nativeErrorCode().toInt() & 0xFF;
    if ((primary != 5 && primary != 6) || waited.elapsed() >= kSqliteBusyMs) return false;
    QThread::msleep(10);
  }
}

}  // namespace

FilterSql FilterConditions(const RecordFilter& filter) {
  Where w = Conditions(filter);
  return {w.sql, w.values};
}

namespace {

// After a lost connection Qt's PostgreSQL driver cannot free the statements it
// prepared, and says so on stderr for each one; the station tells the loss
// once, in its own words. Every other message goes where it went.
void KeepFreeStatementWarningsOff() {
  static std::once_flag once;
  std::call_once(once, [] {
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
          if (type == QtWarningMsg && text.startsWith(QLatin1String("Unable to free statement")))
            return;
          if (previous) previous(type, context, text);
        });
  });
}

}  // namespace

class RecordStore::Watch {
 public:
  explicit Watch(RecordStore& store) : store_(store) {
    ++store_.watching_;
    if (store_.deadline_ && store_.IsOpen()) store_.deadline_->Arm(store_.db_);
  }
  ~Watch() {
    if (--store_.watching_ == 0 && store_.deadline_) store_.deadline_->Disarm();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  RecordStore& store_;
};

void RecordStore::GiveUp() {
  if (deadline_) deadline_->Expire();
}

void RecordStore::KeepAnswering() {
  if (deadline_) deadline_->Touch();
}

RecordStore::RecordStore(RecordsTarget target, Access access)
    : target_(std::move(target)),
      access_(access),
      connection_(QStringLiteral("records-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  if (target_.kind == RecordsTarget::Kind::PostgreSQL) {
    deadline_ = std::make_unique<ServerDeadline>(ServerAnswerLimit);
    KeepFreeStatementWarningsOff();
  }
}

RecordStore::~RecordStore() {
  Close();
  db_ = QSqlDatabase();
  if (QSqlDatabase::contains(connection_)) QSqlDatabase::removeDatabase(connection_);
}

bool RecordStore::IsOpen() const { return db_.isValid() && db_.isOpen(); }

void RecordStore::Close() {
  // The socket is never shut down once closed: its number may be another's.
  if (deadline_) deadline_->Disarm();
  if (db_.isValid()) db_.close();
}

void RecordStore::Failed(Failure kind, const QString& why, QString& error) {
  failure_ = kind;
  errorCode_.clear();
  error = why.trimmed();
  if (deadline_ && deadline_->Fired()) {
    // What libpq says of the socket the station shut down ("server closed the
    // connection unexpectedly...") would blame the server for the wrong thing.
    failure_ = Failure::Outage;
    error = QStringLiteral("the server did not answer within %1 s")
                .arg(std::chrono::seconds(ServerAnswerLimit).count());
  }
  if (error.isEmpty()) error = QStringLiteral("the database did not answer");
  // A PostgreSQL connection that has gone stays "open"; the next call starts afresh.
  if (target_.kind == RecordsTarget::Kind::PostgreSQL) Close();
}

void RecordStore::Failed(const QSqlError& why, QString& error) {
  const QString code = why.nativeErrorCode();
  Failed(Classify(why, target_.kind == RecordsTarget::Kind::PostgreSQL), why.text(), error);
  errorCode_ = code;
}

bool RecordStore::Connect(QString& error, bool create) {
  const bool postgres = target_.kind == RecordsTarget::Kind::PostgreSQL;
  const bool reading = access_ == Access::Read;
  if (!db_.isValid()) {
    db_ = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                    connection_);
    if (!db_.isValid()) {
      Failed(Failure::Setup,
             QStringLiteral("the Qt SQL driver for %1 is not installed")
                 .arg(postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite")),
             error);
      return false;
    }
  }
  if (postgres) {
    db_.setHostName(target_.host);
    db_.setPort(target_.port);
    db_.setUserName(target_.user);
    db_.setDatabaseName(target_.database);
    // The password, if any, libpq takes from PGPASSWORD or ~/.pgpass itself.
    // The server makes no statement wait longer than 10 s, for a lock or
    // otherwise; a reader's session cannot write. libpq gives up connecting
    // after 5 s, and on a connection whose peer is gone (its machine off, the
    // network cut) once keepalives go unanswered for 25 s of quiet or what it
    // sent stays unacknowledged for 15 s. A server that is there but does not
    // answer is the station's own deadline's (ServerDeadline).
    QString options =
        QStringLiteral(
            "connect_timeout=5;keepalives=1;keepalives_idle=10;keepalives_interval=5;"
            "keepalives_count=3;tcp_user_timeout=15000;application_name=tarvel-station;"
            "options='-c statement_timeout=10000 -c lock_timeout=10000 -c "
            "client_min_messages=warning%1'")
            .arg(reading ? QStringLiteral(" -c default_transaction_read_only=on") : QString());
    // Without it libpq takes PGSSLMODE.
    if (!target_.sslmode.isEmpty()) options += QStringLiteral(";sslmode=") + target_.sslmode;
    db_.setConnectOptions(options);
  } else {
    // SQLite follows a link and opens a FIFO, whose open waits for a writer
    // for ever; a device would take its -journal file beside it (in /dev).
    if (const QString why = NotARegularFile(target_.path); !why.isEmpty()) {
      Failed(Failure::Setup,
             QStringLiteral("%1 is refused as a records database: %2").arg(target_.path, why),
             error);
      return false;
    }
    const QFileInfo file(target_.path);
    if (!file.exists()) {
      if (!create || reading) {
        Failed(Failure::Setup, QStringLiteral("no records database at %1").arg(target_.path),
               error);
        return false;
      }
      // Only the station's user reads the records it makes; the WAL and SHM
      // files take the database's mode.
      QString why;
      if (!MakePrivateFolder(file.absolutePath(), why) || !MakePrivateFile(target_.path, why)) {
        Failed(Failure::Outage, why, error);
        return false;
      }
    }
    db_.setDatabaseName(target_.path);
    // Another station writing to the same file holds its lock for one record.
    db_.setConnectOptions(
        reading ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_READONLY").arg(kSqliteBusyMs)
                : QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyMs));
  }
  if (!db_.open()) {
    Failed(db_.lastError(), error);
    return false;
  }
  if (!postgres && reading && !ReadableInPlace(db_) &&
      !QFileInfo::exists(target_.path + QStringLiteral("-wal"))) {
    // A WAL database without its -wal file, in a folder where this user
    // cannot make the -shm file: a copy, an archive, a read-only mount. Every
    // record is in the file itself, and SQLite reads it as an unchanging file.
    db_.close();
    db_.setDatabaseName(QStringLiteral("file:%1?immutable=1")
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(
                                QFileInfo(target_.path).absoluteFilePath(), "/"))));
    db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
    if (!db_.open()) {
      Failed(db_.lastError(), error);
      return false;
    }
  }
  if (!postgres && !reading) {
    QSqlError why;
    if (!UseWal(db_, why)) {
      Failed(why, error);
      Close();
      return false;
    }
    QSqlQuery q(db_);
    q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
  }
  return true;
}

bool RecordStore::Open(QString& error, bool create, int schemaVersion) {
  Close();
  failure_ = Failure::None;
  // libpq's connect_timeout bounds the connecting; the deadline what follows.
  if (!Connect(error, create)) return false;
  Watch watch(*this);
  const SchemaState state = access_ == Access::Read ? CheckSchemaForReading(db_, error)
                                                    : MigrateSchema(db_, error, schemaVersion);
  if (state == SchemaState::Ready) {
    version_ = SchemaVersion(db_);
    summaries_ = access_ == Access::Write && keepSummaries_ && version_ >= 8;
    return true;
  }
  if (state == SchemaState::Incompatible) {
    Failed(Failure::Setup, error, error);
  } else {
    // The statement's own error: a CREATE the role may not make (42501) is a
    // setup problem, not an outage that waiting mends. No record's content is
    // at stake here, so nothing is refused.
    const QSqlError why = LastSchemaError();
    const Failure kind = why.nativeErrorCode().isEmpty()
                             ? Failure::Outage
                             : Classify(why, target_.kind == RecordsTarget::Kind::PostgreSQL);
    Failed(kind == Failure::Refused ? Failure::Outage : kind, error, error);
    errorCode_ = why.nativeErrorCode();
  }
  Close();
  return false;
}

std::optional<QSqlQuery> RecordStore::Exec(const QString& sql, const QVariantList& values,
                                           QString& error) {
  error.clear();
  if (!IsOpen() && !Open(error)) return std::nullopt;
  Watch watch(*this);
  QSqlQuery q(db_);
  q.setForwardOnly(true);
  bool ok = values.isEmpty() || q.prepare(sql);
  for (const QVariant& v : values) q.addBindValue(v);
  if (ok && (values.isEmpty() ? q.exec(sql) : q.exec())) return q;
  Failed(q.lastError(), error);
  return std::nullopt;
}

RecordStore::StoreResult RecordStore::Store(const RunRecord& r, QString& error) {
  Watch watch(*this);  // through the commit
  if (!IsOpen() && !Open(error)) return StoreResult::Failed;
  Watch open(*this);
  Transaction t(db_);
  if (!t.Began(error)) {
    Failed(Failure::Outage, error, error);
    return StoreResult::Failed;
  }
  const StoreResult rows = InsertRows(r, error);
  if (rows != StoreResult::Stored) return rows;  // rolled back
  if (t.Commit(error)) return StoreResult::Stored;
  Failed(Failure::Outage, error, error);
  return StoreResult::Failed;
}

bool RecordStore::StoreAll(const std::vector<RunRecord>& records, QString& error) {
  Watch watch(*this);  // through the commit
  if (!IsOpen() && !Open(error)) return false;
  Watch open(*this);
  Transaction t(db_);
  if (!t.Began(error)) {
    Failed(Failure::Outage, error, error);
    return false;
  }
  // The runs in statements of many rows; the database says which it took, and
  // one it had already is left as it is, its steps and findings with it.
  int columns = 0;
  for (const RunColumn& c : RunColumns) columns += HasColumn(c, version_) ? 1 : 0;
  QSet<QString> taken;
  RowStatements runs(
      *this, QStringLiteral("INSERT INTO runs (%1) VALUES ").arg(RunColumnNames(version_)), columns,
      QStringLiteral(" ON CONFLICT (id) DO NOTHING RETURNING id"), [&](QSqlQuery& q) {
        while (q.next()) {
          KeepAnswering();
          taken.insert(q.value(0).toString());
        }
      });
  for (const RunRecord& r : records) {
    for (const RunColumn& c : RunColumns)
      if (HasColumn(c, version_)) runs.Values().append(c.value(r));
    if (!runs.EndRow(error)) return false;
  }
  if (!runs.Flush(error)) return false;
  std::vector<const RunRecord*> stored;  // in the batch's order, each id once
  for (const RunRecord& r : records)
    if (taken.remove(r.id)) stored.push_back(&r);
  RowStatements steps(*this, InsertSteps, kStepColumns);
  RowStatements findings(*this, InsertFindings, kFindingColumns);
  for (const RunRecord* r : stored)
    if (!AddStepRows(*r, steps, error) || !AddFindingRows(*r, findings, error)) return false;
  if (!steps.Flush(error) || !findings.Flush(error)) return false;
  if (summaries_) {
    SummaryBatch summaries;
    if (!summaries.AddAll(*this, stored, error) || !summaries.Write(*this, error)) return false;
  }
  if (t.Commit(error)) return true;
  Failed(Failure::Outage, error, error);
  return false;
}

RecordStore::StoreResult RecordStore::InsertRows(const RunRecord& r, QString& error) {
  QVariantList values;
  for (const RunColumn& c : RunColumns)
    if (HasColumn(c, version_)) values.append(c.value(r));
  const auto run = Exec(InsertRun(version_), values, error);
  if (!run) return StoreResult::Failed;
  if (run->numRowsAffected() == 0) return StoreResult::AlreadyStored;
  // Each table's rows in one statement: a round trip each for a server (a
  // hostile bench's thousands of findings in a few).
  RowStatements steps(*this, InsertSteps, kStepColumns);
  RowStatements findings(*this, InsertFindings, kFindingColumns);
  if (!AddStepRows(r, steps, error) || !steps.Flush(error) || !AddFindingRows(r, findings, error) ||
      !findings.Flush(error))
    return StoreResult::Failed;
  if (summaries_ && !SummarizeStored(*this, r, error)) return StoreResult::Failed;
  return StoreResult::Stored;
}

std::optional<RunRecord> RecordStore::Load(const QString& id, QString& error) {
  Watch watch(*this);  // through the last row
  auto q = Exec(SelectRun(), {id}, error);
  if (!q) return std::nullopt;
  if (!q->next()) return std::nullopt;  // no such record: error stays empty
  RunRecord r = RunFrom(*q);
  auto s = Exec(QStringLiteral("SELECT %1 FROM steps WHERE run_id = ? ORDER BY position")
                    .arg(QLatin1String(StepColumnsRead)),
                {id}, error);
  if (!s) return std::nullopt;
  while (s->next()) r.steps.push_back(StepFrom(*s, 0));
  auto f = Exec(QStringLiteral("SELECT %1 FROM findings WHERE run_id = ? ORDER BY position")
                    .arg(QLatin1String(FindingColumnsRead)),
                {id}, error);
  if (!f) return std::nullopt;
  while (f->next()) r.findings.push_back(FindingFrom(*f, 0));
  return r;
}

std::optional<std::vector<RunRecord>> RecordStore::LoadAll(const QStringList& ids, QString& error) {
  Watch watch(*this);  // through the last row
  std::map<QString, RunRecord> loaded;
  for (qsizetype from = 0; from < ids.size(); from += kIdsPerStatement) {
    const QStringList part = ids.mid(from, kIdsPerStatement);
    const QVariantList values(part.begin(), part.end());
    const QString in = QStringLiteral(" IN (%1)").arg(Marks(static_cast<int>(part.size())));
    auto q = Exec(QStringLiteral("SELECT %1 FROM runs WHERE id").arg(RunColumnNames()) + in, values,
                  error);
    if (!q) return std::nullopt;
    while (q->next()) {
      KeepAnswering();
      RunRecord r = RunFrom(*q);
      const QString id = r.id;
      loaded.insert_or_assign(id, std::move(r));
    }
    auto s = Exec(QStringLiteral("SELECT run_id, %1 FROM steps WHERE run_id")
                          .arg(QLatin1String(StepColumnsRead)) +
                      in + QStringLiteral(" ORDER BY run_id, position"),
                  values, error);
    if (!s) return std::nullopt;
    while (s->next()) {
      KeepAnswering();
      if (const auto it = loaded.find(s->value(0).toString()); it != loaded.end())
        it->second.steps.push_back(StepFrom(*s, 1));
    }
    auto f = Exec(QStringLiteral("SELECT run_id, %1 FROM findings WHERE run_id")
                          .arg(QLatin1String(FindingColumnsRead)) +
                      in + QStringLiteral(" ORDER BY run_id, position"),
                  values, error);
    if (!f) return std::nullopt;
    while (f->next()) {
      KeepAnswering();
      if (const auto it = loaded.find(f->value(0).toString()); it != loaded.end())
        it->second.findings.push_back(FindingFrom(*f, 1));
    }
  }
  std::vector<RunRecord> records;
  records.reserve(loaded.size());
  for (const QString& id : ids)
    if (const auto it = loaded.find(id); it != loaded.end()) {
      records.push_back(std::move(it->second));
      loaded.erase(it);
    }
  return records;
}

bool RecordStore::Remove(const QString& id, QString& error) { return RemoveAll({id}, error); }

bool RecordStore::RemoveAll(const QStringList& ids, QString& error) {
  Watch watch(*this);  // through the commit
  if (!IsOpen() && !Open(error)) return false;
  Watch open(*this);
  Transaction t(db_);
  if (!t.Began(error)) {
    Failed(Failure::Outage, error, error);
    return false;
  }
  if (summaries_) {
    // Each one's counts come out while the runs before it in the list are
    // gone and the rest still there: one at a time.
    for (const QString& id : ids) {
      if (!SummarizeRemoved(*this, id, error)) return false;
      for (const char* sql :
           {"DELETE FROM steps WHERE run_id = ?", "DELETE FROM findings WHERE run_id = ?",
            "DELETE FROM runs WHERE id = ?"})
        if (!Exec(QLatin1String(sql), {id}, error)) return false;
    }
  } else {
    // Nothing counted (a journal): each table's rows in one statement.
    for (qsizetype from = 0; from < ids.size(); from += kIdsPerStatement) {
      const QStringList part = ids.mid(from, kIdsPerStatement);
      const QVariantList values(part.begin(), part.end());
      const QString in = QStringLiteral(" IN (%1)").arg(Marks(static_cast<int>(part.size())));
      for (const char* sql : {"DELETE FROM steps WHERE run_id", "DELETE FROM findings WHERE run_id",
                              "DELETE FROM runs WHERE id"})
        if (!Exec(QLatin1String(sql) + in, values, error)) return false;
    }
  }
  if (t.Commit(error)) return true;
  Failed(Failure::Outage, error, error);
  return false;
}

std::optional<QStringList> RecordStore::OldestIds(int count, QString& error) {
  Watch watch(*this);  // through the last row
  auto q =
      Exec(QStringLiteral("SELECT id FROM runs ORDER BY started_at, id LIMIT ?"), {count}, error);
  if (!q) return std::nullopt;
  return FirstColumn(*q, [this] { KeepAnswering(); });
}

std::optional<qint64> RecordStore::Count(QString& error) {
  Watch watch(*this);  // through the last row
  auto q = Exec(QStringLiteral("SELECT COUNT(*) FROM runs"), {}, error);
  if (!q) return std::nullopt;
  if (!q->next()) {
    Failed(q->lastError(), error);
    return std::nullopt;
  }
  return q->value(0).toLongLong();
}

std::optional<std::vector<RunSummary>> RecordStore::List(const RecordFilter& filter,
                                                         QString& error) {
  Watch watch(*this);  // through the last row
  const Where w = Filtered(
      "SELECT id, started_at, station, serial, uut_pid, verdict, duration_ms, simulated,"
      " operator, single_run, listed_tests, single_test FROM runs",
      filter, " ORDER BY started_at DESC, id DESC");
  auto q = Exec(w.sql, w.values, error);
  if (!q) return std::nullopt;
  std::vector<RunSummary> rows;
  while (q->next()) {
    KeepAnswering();
    RunSummary s;
    s.id = q->value(0).toString();
    s.started = q->value(1).toString();
    s.station = q->value(2).toString();
    s.hasSerial = !q->value(3).isNull();
    s.serial = q->value(3).toString();
    s.uutPid = IntOr(q->value(4), -1);
    s.verdict = q->value(5).toString();
    s.durationMs = q->value(6).toLongLong();
    s.simulated = q->value(7).toInt() != 0;
    s.operatorName = q->value(8).toString();
    s.single = q->value(9).toInt() != 0;
    s.listed = ListedTests(q->value(10).toString());
    s.singleTest = static_cast<int>(IntOr(q->value(11), -1));
    rows.push_back(std::move(s));
  }
  return rows;
}

std::optional<QStringList> RecordStore::IdsStartingWith(const QString& prefix, int max,
                                                        QString& error) {
  Watch watch(*this);  // through the last row
  // Ids are lower-case hex and dashes, so the range of ids with this prefix is
  // [prefix, prefix + '~'): no pattern characters to escape.
  auto q = Exec(QStringLiteral("SELECT id FROM runs WHERE id >= ? AND id < ? ORDER BY id LIMIT ?"),
                {prefix.isEmpty() ? QStringLiteral("!") : prefix.toLower(),
                 prefix.toLower() + QLatin1Char('~'), max},
                error);
  if (!q) return std::nullopt;
  return FirstColumn(*q, [this] { KeepAnswering(); });
}

std::optional<QStringList> RecordStore::Ids(const RecordFilter& filter, QString& error) {
  Watch watch(*this);  // through the last row
  const Where w = Filtered("SELECT id FROM runs", filter, " ORDER BY started_at, id");
  auto q = Exec(w.sql, w.values, error);
  if (!q) return std::nullopt;
  return FirstColumn(*q, [this] { KeepAnswering(); });
}

std::optional<SerialHistory> RecordStore::History(const QString& serial, QString& error) {
  Watch watch(*this);  // through the last row
  return SerialHistoryOf(
      *this,
      QStringLiteral("SELECT COUNT(*), SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END)"
                     " FROM runs WHERE serial = ? AND verdict <> 'REFUSED'"),
      serial, error);
}

std::optional<SerialHistory> SerialHistoryOf(RecordStore& store, const QString& sql,
                                             const QString& serial, QString& error) {
  auto q = store.Exec(sql, {Text(serial)}, error);
  if (!q) return std::nullopt;
  SerialHistory h;
  if (q->next()) {
    const qint64 runs = q->value(0).toLongLong();
    h.runs = static_cast<int>(std::min<qint64>(runs, std::numeric_limits<int>::max()));
    h.passed = !q->value(1).isNull() && q->value(1).toLongLong() > 0;
  }
  return h;
}

std::optional<std::vector<YieldRow>> RecordStore::Yield(const RecordFilter& filter, YieldGroup by,
                                                        QString& error) {
  Watch watch(*this);  // through the last row
  // Whole days, no serial, no verdict: the per-day summaries have the figures.
  if (const auto days = SummaryFilterOf(filter);
      days && (IsOpen() || Open(error)) && SchemaVersion(db_) >= 8)
    return SummaryYield(*this, *days, static_cast<SummaryGroup>(by), error);
  const Where w = Conditions(filter);
  // The grouping is one of four fixed expressions, never text from outside.
  const QString group = by == YieldGroup::Day        ? QStringLiteral("SUBSTR(started_at, 1, 10)")
                        : by == YieldGroup::Station  ? QStringLiteral("station")
                        : by == YieldGroup::Operator ? QStringLiteral("COALESCE(operator, '')")
                                                     : QStringLiteral("uut_pid");
  // PostgreSQL numbers every board's runs in order, reading them in that order
  // from an index. SQLite keeps each board's runs aside to number them, which
  // costs it more than the rest of the query: it numbers only the runs of the
  // boards tested more than once, and takes their later runs off the runs and
  // passes, which leaves the first runs and first passes.
  const QString sql =
      target_.kind == RecordsTarget::Kind::PostgreSQL
          ? QStringLiteral(
                "WITH f AS (SELECT %1 AS g, verdict,"
                " CASE WHEN serial IS NULL THEN 1"
                " ELSE ROW_NUMBER() OVER (PARTITION BY serial ORDER BY started_at, id) END AS nth"
                " FROM runs%2)"
                " SELECT g, COUNT(*),"
                " SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END),"
                " SUM(CASE WHEN nth = 1 THEN 1 ELSE 0 END),"
                " SUM(CASE WHEN nth = 1 AND verdict = 'PASS' THEN 1 ELSE 0 END)"
                // The runs without a product ID first, as SQLite and the summaries list them.
                " FROM f GROUP BY g ORDER BY g NULLS FIRST")
                .arg(group, w.sql)
          : QStringLiteral(
                "WITH f AS NOT MATERIALIZED (SELECT %1 AS g, serial, started_at, id, verdict"
                " FROM runs%2),"
                " again AS (SELECT serial FROM f WHERE serial IS NOT NULL GROUP BY serial"
                " HAVING COUNT(*) > 1),"
                " later AS (SELECT g, verdict FROM (SELECT g, verdict, ROW_NUMBER() OVER"
                " (PARTITION BY serial ORDER BY started_at, id) AS nth FROM f"
                " WHERE serial IN (SELECT serial FROM again)) w WHERE nth > 1)"
                " SELECT g, SUM(runs), SUM(passes), SUM(runs) - SUM(later),"
                " SUM(passes) - SUM(later_passes) FROM"
                " (SELECT g, 1 AS runs, CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END AS passes,"
                " 0 AS later, 0 AS later_passes FROM f"
                " UNION ALL SELECT g, 0, 0, 1, CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END"
                " FROM later) u GROUP BY g ORDER BY g")
                .arg(group, w.sql);
  auto q = Exec(sql, w.values, error);
  if (!q) return std::nullopt;
  std::vector<YieldRow> rows;
  while (q->next()) {
    KeepAnswering();
    YieldRow y;
    if (by == YieldGroup::Pid) {
      y.group = q->value(0).isNull() ? QStringLiteral("-")
                                     : QStringLiteral("%1")
                                           .arg(q->value(0).toLongLong(), 4, 16, QLatin1Char('0'))
                                           .toUpper();
    } else if (by == YieldGroup::Operator && q->value(0).toString().isEmpty()) {
      // Runs without an operator, first on either database.
      y.group = QStringLiteral("-");
    } else {
      y.group = q->value(0).toString();
    }
    y.runs = q->value(1).toLongLong();
    y.passes = q->value(2).toLongLong();
    y.boards = q->value(3).toLongLong();
    y.firstPasses = q->value(4).toLongLong();
    rows.push_back(std::move(y));
  }
  return rows;
}

// The connection to a records database: opening it (a SQLite file checked
// and put in WAL mode, a PostgreSQL session with its timeouts), the kinds of
// failure, the station's own deadline on a server's answer, and running one
// statement with its values bound. The rows are StoreRows.cpp's, the queries
// StoreQueries.cpp's.
#include "records/RecordStore.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlError>
#include <QThread>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <mutex>

#include "records/PrivateFiles.h"
#include "records/Schema.h"
#include "records/ServerDeadline.h"
#include "records/StoreParts.h"

namespace {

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

#include "records/Transaction.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {
bool Exec(QSqlDatabase& db, const char* sql, QString& error) {
  QSqlQuery q(db);
  if (q.exec(QLatin1String(sql))) return true;
  error = q.lastError().text().trimmed();
  if (error.isEmpty()) error = QStringLiteral("the database did not answer");
  return false;
}
}  // namespace

Transaction::Transaction(QSqlDatabase& db) : db_(db) {
  const bool postgres = db_.driverName() == QLatin1String("QPSQL");
  open_ = Exec(db_, postgres ? "BEGIN" : "BEGIN IMMEDIATE", beginError_);
}

Transaction::~Transaction() {
  QString ignored;
  // A connection closed after a failure has nothing to roll back (the server
  // did when it went), and Qt would say on stderr that it is not open.
  if (open_ && db_.isOpen()) Exec(db_, "ROLLBACK", ignored);
}

bool Transaction::Began(QString& error) const {
  if (!open_) error = beginError_;
  return open_;
}

bool Transaction::Commit(QString& error) {
  if (!open_) {
    error = beginError_;
    return false;
  }
  if (!Exec(db_, "COMMIT", error)) return false;  // the destructor rolls back
  open_ = false;
  return true;
}

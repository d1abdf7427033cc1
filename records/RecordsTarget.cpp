#include "records/RecordsTarget.h"

#include <QStandardPaths>
#include <QUrl>

QString RecordsTarget::Name() const {
  switch (kind) {
    case Kind::Off:
      return QStringLiteral("off");
    case Kind::SQLite:
      return path;
    case Kind::PostgreSQL:
      return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
  }
  return {};
}

std::optional<RecordsTarget> ParseRecordsTarget(const QString& text, QString& error) {
  RecordsTarget t;
  if (text == QLatin1String("off")) {
    t.kind = RecordsTarget::Kind::Off;
    return t;
  }
  if (text.isEmpty()) {
    error = QStringLiteral("--records: give a file, a postgresql:// URL or off");
    return std::nullopt;
  }
  const bool url =
      text.startsWith(QLatin1String("postgresql:")) || text.startsWith(QLatin1String("postgres:"));
  if (!url) {
    t.kind = RecordsTarget::Kind::SQLite;
    t.path = text;
    return t;
  }
  const QUrl u(text, QUrl::StrictMode);
  // Checked before anything else, so that no message quotes the URL.
  if (!u.password().isEmpty() ||
      (text.contains(QLatin1Char('@')) &&
       text.section(QLatin1Char('@'), 0, 0).count(QLatin1Char(':')) > 1)) {
    error = QStringLiteral(
        "--records: a password on the command line is refused; set PGPASSWORD or use ~/.pgpass");
    return std::nullopt;
  }
  const QString db = u.path().mid(1);
  if (!u.isValid() || u.userName().isEmpty() || u.host().isEmpty() || db.isEmpty() ||
      db.contains(QLatin1Char('/')) || u.hasQuery() || u.hasFragment()) {
    error = QStringLiteral("--records: \"%1\" is not of the form postgresql://USER@HOST:PORT/DB")
                .arg(text);
    return std::nullopt;
  }
  t.kind = RecordsTarget::Kind::PostgreSQL;
  t.user = u.userName();
  t.host = u.host();
  t.port = u.port(5432);
  t.database = db;
  return t;
}

QString DefaultRecordsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/records.sqlite");
}

QString DefaultSpoolPath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/records-spool.sqlite");
}

RecordsTarget DefaultRecordsTarget() {
  RecordsTarget t;
  t.kind = RecordsTarget::Kind::SQLite;
  t.path = DefaultRecordsPath();
  return t;
}

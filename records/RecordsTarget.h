#pragma once
// Where runs are recorded: nowhere, an SQLite file, or a PostgreSQL server.
#include <QString>
#include <optional>

struct RecordsTarget {
  enum class Kind { Off, SQLite, PostgreSQL };
  Kind kind = Kind::SQLite;
  QString path;  // SQLite
  QString user;  // PostgreSQL; the password comes from PGPASSWORD or ~/.pgpass
  QString host;
  int port = 5432;
  QString database;

  // How messages name it: the file, or the URL (which never holds a password).
  QString Name() const;
};

// "off", "postgresql://USER@HOST:PORT/DB" (the port may be left out) or a file
// path. A URL with a password is refused: a password on a command line is seen
// by every user of the machine. `error` never repeats the password.
std::optional<RecordsTarget> ParseRecordsTarget(const QString& text, QString& error);

// The default database in the platform's application-data folder, and the
// spool beside it that keeps records the database could not take.
QString DefaultRecordsPath();
QString DefaultSpoolPath();
RecordsTarget DefaultRecordsTarget();

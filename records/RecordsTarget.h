#pragma once
// Where runs are recorded: nowhere, an SQLite file, or a PostgreSQL server.
#include <QString>
#include <optional>

struct RecordsTarget {
  enum class Kind { Off, SQLite, PostgreSQL };
  Kind kind = Kind::SQLite;
  QString path;  // SQLite
  QString user;  // PostgreSQL; the password comes from PGPASSWORD or ~/.pgpass
  QString host;  // a name, an address, or a folder of Unix sockets ("/run/postgresql")
  int port = 5432;
  QString database;
  QString sslmode;  // empty: libpq's default, or PGSSLMODE

  // How messages name it: the file, or the URL (which never holds a password).
  QString Name() const;
};

// "off" (in any case), "postgresql://USER@HOST:PORT/DB" (any case of the
// scheme; the port may be left out; ?sslmode=MODE; a Unix-socket folder as
// %2Frun%2Fpostgresql or ?host=/run/postgresql) or a file path. A password
// anywhere in the URL is refused: a password on a command line is seen by every
// user of the machine. So is a libpq keyword string ("host=db dbname=runs"),
// and any other value that looks like a URL ("postgressql://...",
// "jdbc:postgresql://..."): neither is ever taken for a file name. `error`
// never repeats a secret.
std::optional<RecordsTarget> ParseRecordsTarget(const QString& text, QString& error);

// The default database in the platform's application-data folder, and the
// spool beside it that keeps records the database could not take.
QString DefaultRecordsPath();
QString DefaultSpoolPath();
RecordsTarget DefaultRecordsTarget();

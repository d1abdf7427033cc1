#pragma once
// The records schema: one table of steps, each bringing a database from the
// version before it to its own, applied in order inside one transaction each.
// A database remembers its version in schema_version, and from version 3 on
// also the oldest version whose stations can still write it, so that stations
// of two versions can share one server: a station writes a newer database as
// long as that database says it may.
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <array>
#include <cstddef>

struct SchemaStep {
  int version;        // the version this step brings the database to
  int minCompatible;  // the oldest version whose stations can still write this version
  // Its statements in order, then nullptrs; {BLOB} is the driver's binary type.
  std::array<const char*, 8> statements;
  // The readers (`records list|show|export|yield`) read what this step adds:
  // they cannot read a database of an earlier version.
  bool readersNeedIt = false;
};

// The steps themselves are in Schema.cpp, version 1 first; one that is
// missing, repeated or out of order stops the build.
constexpr int LatestSchemaVersion = 9;
// The oldest version the readers can read: the last step they need.
int OldestReadableVersion();

enum class SchemaState {
  Ready,         // at the version asked for, or newer and still writable by this station
  Failed,        // the database could not be read or changed: `error` says why
  Incompatible,  // newer than this station can write, or (to read) older than it can read
};

// Brings `db` to `upTo` (LatestSchemaVersion unless a test asks for an older
// one). Another station migrating at the same time waits for this one.
SchemaState MigrateSchema(QSqlDatabase& db, QString& error, int upTo = LatestSchemaVersion);
// For a reader: only looks, changes nothing. Ready when the database can be
// read as this station's version.
SchemaState CheckSchemaForReading(QSqlDatabase& db, QString& error);
// The error of the statement that made the last MigrateSchema or
// CheckSchemaForReading on this thread fail (its SQLSTATE tells a missing
// privilege from an outage); not valid when no statement failed.
QSqlError LastSchemaError();
// 0 for a database without records tables, -1 when it cannot be read.
int SchemaVersion(QSqlDatabase& db);

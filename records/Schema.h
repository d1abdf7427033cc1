#pragma once
// The records schema and its forward migrations. A database remembers its
// version in schema_version; opening it applies the migrations it lacks, each
// in its own transaction, so a database of any older version comes up to date.
#include <QSqlDatabase>
#include <QString>

constexpr int LatestSchemaVersion = 2;

// Brings `db` to `upTo` (LatestSchemaVersion unless a test asks for an older
// one). False with a reason when it cannot, or when the database is newer than
// this station knows.
bool MigrateSchema(QSqlDatabase& db, QString& error, int upTo = LatestSchemaVersion);
// 0 for a database without records tables.
int SchemaVersion(QSqlDatabase& db);

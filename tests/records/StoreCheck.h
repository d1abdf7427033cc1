#pragma once
// What a records database must keep, checked the same way on SQLite and on
// PostgreSQL: the test programs of both run these against their own database.
// - Every field of a table of records, hostile text in each, comes back as it
//   went in, and a record stored twice is kept once: runs of every kind (with
//   findings, a fixture alarm and its acknowledgement) and refused attempts,
//   which alone have a refusal, an empty one too.
// - A database that an older station left, at each older schema version in
//   the table, is brought to the latest: its runs load as they were written
//   (what that version could not hold takes its default), its runs count in
//   the figures, and new records are stored beside them.
#include "records/RecordStore.h"

void CheckRoundTrip(const RecordsTarget& target);
// `empty` leaves the database with no tables at all before each case.
void CheckMigrations(const RecordsTarget& target, void (*empty)(const RecordsTarget&));

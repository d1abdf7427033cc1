#pragma once
// Refused attempts among the runs, on either database: kept whole, counted
// nowhere (no yield, summary or first run), listed only when asked for, and
// gone with their day when pruned. StoreCheck's round trip keeps them whole.
#include <QString>
#include <vector>

#include "records/RecordStore.h"
#include "records/RunRecord.h"

// A refused attempt as the station records one: no steps, no findings, no
// tests listed, started == ended.
RunRecord RefusedAttempt(const QString& station, const QString& serial, const QDateTime& at,
                         const QString& reason);

// Refused attempts among TableOfRuns(): before a board's first run (on the
// day before the table's first), between its runs and at the same moment as
// one, after its last; of a serial that has no run and of a station that has
// none; on simulated benches and real boards, with and without an operator.
std::vector<RunRecord> RefusedAmong(const std::vector<RunRecord>& runs);

// Stores TableOfRuns() and RefusedAmong() it (one at a time and in batches,
// out of order) into the open `store`, then checks every figure against the
// recount of the runs alone: the summaries, the yield counted from the runs,
// list and export (runs by default, refused attempts with `refused`), and
// again after removing some of each and after pruning.
void CheckRefusedAttemptsCountNowhere(RecordStore& store);

// A database of schema version 8 with TableOfRuns(), migrated: every run and
// figure as before, min_compatible 9; then refused attempts count nowhere.
void CheckMigrationToNineKeepsEverything(const RecordsTarget& target);

#pragma once
// The per-day summaries against a recount of the runs themselves: a table of
// runs made to catch what a summary may get wrong (boards retested across
// days, stations, product IDs, benches and operators; runs without a serial;
// runs stored out of order; shorts between lines), and every figure the yield
// and the dashboard read, under every combination of their filters, compared
// with what the runs add up to.
#include <QStringList>
#include <vector>

#include "records/RecordStore.h"
#include "records/RunRecord.h"

// About 240 runs over ten days from 2026-12-06, in the order of their start.
std::vector<RunRecord> TableOfRuns();

// The runs in an order of arrival other than their start: a backlog arriving late.
std::vector<RunRecord> ShuffledRuns(std::vector<RunRecord> runs);

// The runs in the order of their start, then of their ids, as the database
// orders them.
std::vector<RunRecord> SortedRuns(std::vector<RunRecord> runs);

// Yield rows as "GROUP RUNS PASSES BOARDS FIRST-PASSES", one a row.
QStringList YieldText(const std::vector<YieldRow>& rows);

// Each summary figure read from `store` equals the recount of `runs` (the runs
// the database holds).
void ExpectSummariesEqualRecount(RecordStore& store, const std::vector<RunRecord>& runs);

// A backlog stored in batches of one transaction each (StoreAll), in an order
// of arrival other than their start: runs of one board in the same batch and
// in the batches before and after it, records the database had already. The
// summaries then equal the recount of `TableOfRuns()`, and records read back
// together (LoadAll) come whole, in the order asked, one not there left out.
void CheckBatchesAddUpAsTheirRecount(RecordStore& store);

// TableOfRuns() stored one at a time out of order into the open `store` (one
// of them twice, counted once), some removed, the days before a cut pruned in
// small batches, then a later run stored: after each the summaries equal the
// recount of the runs left, and pruning says how many it removed.
void CheckStoredRemovedAndPrunedAddUp(RecordStore& store);

// A database of schema version 7 (no summaries) with TableOfRuns(), opened by
// this version: the migration builds the summaries, equal to the recount.
void CheckMigrationBuildsSummaries(const RecordsTarget& target);

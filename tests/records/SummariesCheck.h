#pragma once
// The per-day summaries against a recount of the runs themselves: a table of
// runs made to catch what a summary may get wrong (boards retested across
// days, stations, product IDs, benches and operators; runs without a serial;
// runs stored out of order; shorts between lines), and every figure the yield
// and the dashboard read, under every combination of their filters, compared
// with what the runs add up to.
#include <vector>

#include "records/RecordStore.h"
#include "records/RunRecord.h"

// About 240 runs over ten days from 2026-12-06, in the order of their start.
std::vector<RunRecord> TableOfRuns();

// The runs in an order of arrival other than their start: a backlog arriving late.
std::vector<RunRecord> ShuffledRuns(std::vector<RunRecord> runs);

// Each summary figure read from `store` equals the recount of `runs` (the runs
// the database holds).
void ExpectSummariesEqualRecount(RecordStore& store, const std::vector<RunRecord>& runs);

// A backlog stored in batches of one transaction each (StoreAll), in an order
// of arrival other than their start: runs of one board in the same batch and
// in the batches before and after it, records the database had already. The
// summaries then equal the recount of `TableOfRuns()`, and records read back
// together (LoadAll) come whole, in the order asked, one not there left out.
void CheckBatchesAddUpAsTheirRecount(RecordStore& store);

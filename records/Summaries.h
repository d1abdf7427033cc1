#pragma once
// The per-day summaries that the yield and the dashboard read in place of the
// runs: what each day's runs, first runs, failing steps, findings per line and
// FIFO checks add up to, per station, product ID, bench and operator. The
// station keeps them in the same transaction as each record it stores or
// removes (schema version 8 built them for the records before it).
//
// A board's first run among the runs a filter lets through is its earliest
// one there. The summaries count every run under the day of its board's
// previous run with the same station, product ID, bench and operator, for each
// of the 16 choices of which of these a filter names: a run is its board's
// first in a span of days when that previous run is before the span. A run
// without a serial is a board of its own. The findings' lines are counted the
// same way, a board once per line. A refused attempt is no run: it counts
// nowhere, nor is it any board's previous run.
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "records/RecordStore.h"
#include "records/RunRecord.h"

// In the order of YieldGroup.
enum class SummaryGroup { Day, Station, Pid, Operator };

// Which runs a summary query adds up; empty fields do not filter. Days are
// UTC days, "YYYY-MM-DD".
struct SummaryFilter {
  QString sinceDay;  // inclusive
  QString untilDay;  // exclusive
  std::optional<QString> station;
  std::optional<qint64> uutPid;
  std::optional<bool> simulated;
  std::optional<QString> operatorName;
};

// The summaries answer a record filter when its bounds are whole UTC days and
// it names no serial or verdict (those are counted from the runs) and asks
// for runs, not refused attempts.
std::optional<SummaryFilter> SummaryFilterOf(const RecordFilter& filter);

// Inside the transaction that stored `record` (its run, steps and findings
// already inserted), or before the one that removes it deletes its rows.
bool SummarizeStored(RecordStore& store, const RunRecord& record, QString& error);
// The same for the records of one transaction, written together at its end:
// Add after each record's rows, Write before the commit.
class SummaryBatch {
 public:
  SummaryBatch();
  ~SummaryBatch();
  bool Add(RecordStore& store, const RunRecord& record, QString& error);
  // The same for a batch whose records are all stored (none of them before
  // this transaction), in the order given: a few statements read what they
  // all need, rather than a few a record.
  bool AddAll(RecordStore& store, const std::vector<const RunRecord*>& records, QString& error);
  bool Write(RecordStore& store, QString& error);

 private:
  struct Counts;
  std::unique_ptr<Counts> counts_;
};
bool SummarizeRemoved(RecordStore& store, const QString& id, QString& error);

// Runs, passes, first runs and first passes by group.
std::optional<std::vector<YieldRow>> SummaryYield(RecordStore& store, const SummaryFilter& filter,
                                                  SummaryGroup by, QString& error);

struct SummaryTotals {
  struct Last {
    QString station;
    QString started;
    QString verdict;
  };
  std::vector<Last> last;     // each station's latest run, by station
  qint64 noStreamListed = 0;  // listed runs with no streaming test listed
};
std::optional<SummaryTotals> SummaryLastRuns(RecordStore& store, const SummaryFilter& filter,
                                             QString& error);

// Failed steps, most first; boards with a finding about each static line.
struct StepCount {
  QString step;
  qint64 failures = 0;
};
std::optional<std::vector<StepCount>> SummaryFailedSteps(RecordStore& store,
                                                         const SummaryFilter& filter,
                                                         QString& error);
std::optional<std::vector<qint64>> SummaryLineBoards(RecordStore& store,
                                                     const SummaryFilter& filter, QString& error);

// One row per station, product ID and bench of the span (every run, the
// filter's days only), with the FIFO checks and warnings of its runs.
struct SummaryGroupRow {
  QString station;
  qint64 uutPid = -1;
  bool simulated = false;
  QString operatorName;
  qint64 fifoChecked = 0;
  qint64 fifoWarned = 0;
};
std::optional<std::vector<SummaryGroupRow>> SummaryGroups(RecordStore& store,
                                                          const SummaryFilter& days,
                                                          QString& error);

// Takes days before `day` out of the summaries: their rows go, and a later
// run whose board's previous run was before `day` counts as the board's
// first, as a recount of the runs that are left finds it.
bool PruneSummaries(RecordStore& store, const QString& day, QString& error);

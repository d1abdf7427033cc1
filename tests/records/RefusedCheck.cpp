/*
 * Builds refused attempts around a table of runs, stores both, and checks that the refused ones
 * change no figure. RefusedAmong places the attempts where a wrong count would show, and the two
 * Check functions pass the store, the runs and the refused attempts to ExpectCountedNowhere. That
 * compares the summaries, the yield counted from the runs and the lists with what the runs alone
 * give. The lists passed in must match what the store holds at that moment, so removal and pruning
 * are mirrored in them before the next comparison.
 */
#include "tests/records/RefusedCheck.h"

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <map>
#include <set>

#include "records/Prune.h"
#include "records/Summaries.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/records/SummariesCheck.h"

namespace {

QStringList IdsOf(const std::vector<RunRecord>& records) {
  QStringList ids;
  // Takes the order from SortedRuns, because ExpectListed compares this list with Ids position by
  // position.
  for (const RunRecord& r : SortedRuns(records)) ids.append(r.id);
  return ids;
}

// A refused attempt with the keys of `run` (station, product ID, bench,
// operator), which the summaries count a board's runs under.
RunRecord Beside(const RunRecord& run, const QDateTime& at, const QString& reason) {
  RunRecord r = RefusedAttempt(run.station, run.serial, at, reason);
  // With the run's own keys the attempt falls into the same groups and filters as the run, so
  // counting it by mistake changes a row that the checks compare.
  r.uutPid = run.uutPid;
  r.simulated = run.simulated;
  r.operatorName = run.operatorName;
  return r;
}

// The yield counted from the runs themselves (a bound inside a day, or a
// serial) agrees with the summaries', which the recount checked.
void ExpectRunsPathAgrees(RecordStore& store, const std::vector<RunRecord>& runs) {
  QString error;
  // filters[0] keeps its defaults and so covers the unfiltered yield; the other three each set one
  // condition.
  std::vector<RecordFilter> filters(4);
  filters[1].station = QStringLiteral("bench-2");
  filters[2].operatorName = QStringLiteral("ann");
  filters[3].withoutSimulated = true;
  for (const RecordFilter& days : filters) {
    RecordFilter inside = days;
    // One millisecond past midnight forces the count from the runs but must leave out none of
    // them. A table with a run before this instant would make the two yields differ for a reason
    // that has nothing to do with refused attempts.
    inside.since = QStringLiteral("2026-12-01T00:00:00.001Z");  // not a day's start
    for (const YieldGroup by :
         {YieldGroup::Day, YieldGroup::Station, YieldGroup::Pid, YieldGroup::Operator}) {
      const auto summed = store.Yield(days, by, error);
      ASSERT_TRUE(summed) << error.toStdString();
      const auto counted = store.Yield(inside, by, error);
      ASSERT_TRUE(counted) << error.toStdString();
      // In the same order: the runs without a product ID first on either database.
      EXPECT_EQ(YieldText(*counted), YieldText(*summed)) << "grouped " << static_cast<int>(by);
    }
  }
  // One board's runs: its first run is its earliest run, whatever was refused before it.
  for (const QString& serial : {QStringLiteral("TV-0"), QStringLiteral("TV-7")}) {
    qint64 n = 0, passes = 0;
    const RunRecord* first = nullptr;
    // Kept in a local because `first` points into it and is still read after the loop.
    const std::vector<RunRecord> sorted = SortedRuns(runs);
    for (const RunRecord& r : sorted) {
      if (!r.hasSerial || r.serial != serial) continue;
      // The runs come in sorted order, so the first match is the board's earliest run; later
      // matches only add to the totals.
      if (!first) first = &r;
      ++n;
      passes += r.verdict == QLatin1String("PASS");
    }
    ASSERT_NE(first, nullptr) << serial.toStdString();
    RecordFilter one;
    one.serial = serial;
    const auto rows = store.Yield(one, YieldGroup::Station, error);
    ASSERT_TRUE(rows) << error.toStdString();
    // Grouped by station, one board's runs can be spread over several rows, so the rows are added
    // up before comparing. The boards must still add up to 1: a board seen at two stations counts
    // in one row, not in both.
    qint64 readRuns = 0, readPasses = 0, boards = 0, firstPasses = 0;
    for (const YieldRow& y : *rows) {
      readRuns += y.runs;
      readPasses += y.passes;
      boards += y.boards;
      firstPasses += y.firstPasses;
    }
    EXPECT_EQ(readRuns, n) << serial.toStdString();
    EXPECT_EQ(readPasses, passes) << serial.toStdString();
    EXPECT_EQ(boards, 1) << serial.toStdString();
    EXPECT_EQ(firstPasses, first->verdict == QLatin1String("PASS") ? 1 : 0) << serial.toStdString();
  }
}

// list and export (Ids) give the runs, or with `refused` the refused attempts.
void ExpectListed(RecordStore& store, const std::vector<RunRecord>& runs,
                  const std::vector<RunRecord>& refused) {
  QString error;
  for (const bool onlyRefused : {false, true}) {
    SCOPED_TRACE(onlyRefused ? "--refused" : "runs");
    const std::vector<RunRecord>& expected = onlyRefused ? refused : runs;
    RecordFilter f;
    f.refused = onlyRefused;
    const auto ids = store.Ids(f, error);
    ASSERT_TRUE(ids) << error.toStdString();
    EXPECT_EQ(*ids, IdsOf(expected));
    const auto rows = store.List(f, error);
    ASSERT_TRUE(rows) << error.toStdString();
    // Compared as a set, since only Ids is held to an order here.
    std::set<QString> listed;
    for (const RunSummary& s : *rows) {
      listed.insert(s.id);
      // Checked both ways: a refused attempt among the runs fails, and so does a run among the
      // refused attempts.
      EXPECT_EQ(s.verdict == RefusedVerdict, onlyRefused) << s.id.toStdString();
    }
    const QStringList expectedIds = IdsOf(expected);
    EXPECT_EQ(listed, std::set<QString>(expectedIds.begin(), expectedIds.end()));
    // With the other filters.
    f.serial = QStringLiteral("TV-3");
    f.station = QStringLiteral("bench-1");
    // `f` keeps its `refused` setting from above, so the serial and station filters are tried
    // together with each kind. The expected records are picked by hand with the same two
    // conditions.
    std::vector<RunRecord> some;
    for (const RunRecord& r : expected)
      if (r.serial == *f.serial && r.station == *f.station) some.push_back(r);
    const auto filtered = store.Ids(f, error);
    ASSERT_TRUE(filtered) << error.toStdString();
    EXPECT_EQ(*filtered, IdsOf(some));
  }
}

// The store holds both kinds, but the summaries and the yield are compared with `runs` alone, so a
// refused attempt counted in either shows up as a difference. Only ExpectListed needs `refused`.
// The traces tell which of the two ways of counting went wrong.
void ExpectCountedNowhere(RecordStore& store, const std::vector<RunRecord>& runs,
                          const std::vector<RunRecord>& refused) {
  {
    SCOPED_TRACE("summaries");
    ExpectSummariesEqualRecount(store, runs);
  }
  {
    SCOPED_TRACE("counted from the runs");
    ExpectRunsPathAgrees(store, runs);
  }
  ExpectListed(store, runs, refused);
}

}  // namespace

RunRecord RefusedAttempt(const QString& station, const QString& serial, const QDateTime& at,
                         const QString& reason) {
  RunRecord r;
  r.id = NewRecordId();
  r.station = station;
  r.version = QStringLiteral("1.0.0");
  r.started = at;
  r.ended = at;
  r.hasSerial = true;
  r.serial = serial;
  // A default product ID; Beside replaces it with that of the run it copies.
  r.uutPid = 0x800C;
  r.verdict = RefusedVerdict;
  r.refusal = reason;
  r.resultLog = {QStringLiteral("Not tested: ") + reason};
  return r;
}

// Gives two attempts for every sixth run with a serial, two for each board and six fixed ones.
// Thirteen such runs of two boards give 4 + 4 + 6 = 14. The runs may come in any order, as they
// are sorted here first.
std::vector<RunRecord> RefusedAmong(const std::vector<RunRecord>& runs) {
  std::vector<RunRecord> refused;
  std::map<QString, const RunRecord*> first, last;
  int n = 0;
  // Both maps hold pointers into this copy, so it must stay alive and unchanged until the loops
  // below are done.
  const std::vector<RunRecord> sorted = SortedRuns(runs);
  for (const RunRecord& r : sorted) {
    if (!r.hasSerial) continue;
    // Set once per serial, so it stays at the earliest run, while `last` is overwritten until it
    // holds the latest.
    if (!first.count(r.serial)) first[r.serial] = &r;
    last[r.serial] = &r;
    // At the same moment as a run, and a minute after it.
    if (++n % 6 == 0) {
      refused.push_back(Beside(r, r.started, QStringLiteral("TV-%1 tied").arg(n)));
      refused.push_back(
          Beside(r, r.started.addSecs(60), QStringLiteral("Route: not at this station.")));
    }
  }
  // An attempt before the earliest run would take its place as the board's first run if it were
  // counted, and so change the first-pass figures.
  for (const auto& [serial, r] : first)
    refused.push_back(Beside(*r, r->started.addDays(-1), QStringLiteral("Before its first run.")));
  for (const auto& [serial, r] : last)
    refused.push_back(Beside(*r, r->started.addSecs(7200), QStringLiteral("After its last run.")));
  // The TV-NEW attempts fall on 9 December at 12:00, 12:10 and 12:20, the gate-only ones at noon
  // on 9, 10 and 11 December. They lie on both sides of the day that
  // CheckRefusedAttemptsCountNowhere prunes before.
  const QDateTime day(QDate(2026, 12, 9), QTime(12, 0), Qt::UTC);
  for (int i = 0; i < 3; ++i) {
    refused.push_back(RefusedAttempt(QStringLiteral("bench-1"), QStringLiteral("TV-NEW"),
                                     day.addSecs(i * 600), QStringLiteral("Unknown board.")));
    refused.push_back(RefusedAttempt(QStringLiteral("gate-only"), QStringLiteral("TV-1"),
                                     day.addDays(i), QStringLiteral("Has passed already.")));
  }
  return refused;
}

void CheckRefusedAttemptsCountNowhere(RecordStore& store) {
  const std::vector<RunRecord> runs = TableOfRuns();
  const std::vector<RunRecord> refused = RefusedAmong(runs);
  std::vector<RunRecord> all = runs;
  all.insert(all.end(), refused.begin(), refused.end());
  // Shuffled so that a board's later run can arrive before its first one, and a refused attempt
  // before the run it stands beside.
  const std::vector<RunRecord> arriving = ShuffledRuns(all);
  QString error;
  // Half one at a time, half in batches of one transaction each.
  const size_t half = arriving.size() / 2;
  for (size_t i = 0; i < half; ++i)
    ASSERT_EQ(store.Store(arriving[i], error), RecordStore::StoreResult::Stored)
        << error.toStdString();
  // The last batch takes what is left. With 120 records, 60 go in singly, then come batches of 25,
  // 25 and 10; std::min keeps the end of the range inside the vector.
  for (size_t from = half; from < arriving.size(); from += 25) {
    const std::vector<RunRecord> batch(
        arriving.begin() + static_cast<std::ptrdiff_t>(from),
        arriving.begin() + static_cast<std::ptrdiff_t>(std::min(arriving.size(), from + 25)));
    ASSERT_TRUE(store.StoreAll(batch, error)) << error.toStdString();
  }
  {
    SCOPED_TRACE("stored");
    ExpectCountedNowhere(store, runs, refused);
  }

  // Removing a refused attempt takes nothing away; removing a run is counted as before.
  std::vector<RunRecord> runsLeft, refusedLeft;
  // Holds ids of both kinds, so that a single RemoveAll call has to tell them apart.
  QStringList gone;
  // Removes the runs at 6, 19, 32 and so on, and below the refused attempts at 2, 7, 12 and so on.
  // Both arms are void calls, which lets the conditional stand as a statement.
  for (size_t i = 0; i < runs.size(); ++i)
    (i % 13 == 6 ? gone.append(runs[i].id) : runsLeft.push_back(runs[i]));
  for (size_t i = 0; i < refused.size(); ++i)
    (i % 5 == 2 ? gone.append(refused[i].id) : refusedLeft.push_back(refused[i]));
  ASSERT_TRUE(store.RemoveAll(gone, error)) << error.toStdString();
  {
    SCOPED_TRACE("removed");
    ExpectCountedNowhere(store, runsLeft, refusedLeft);
  }

  // Pruning removes refused attempts by their day, as it removes runs.
  const QDate cut(2026, 12, 10);
  PruneSettings small;
  small.batch = 11;
  const auto removed = PruneBefore(store, cut, error, small);
  ASSERT_TRUE(removed) << error.toStdString();
  // What starts on the day of the cut itself stays, hence >= in both loops.
  std::vector<RunRecord> runsKept, refusedKept;
  for (const RunRecord& r : runsLeft)
    if (r.started.date() >= cut) runsKept.push_back(r);
  for (const RunRecord& r : refusedLeft)
    if (r.started.date() >= cut) refusedKept.push_back(r);
  // The returned number covers both kinds. With 100 runs and 40 refused attempts before, and 60
  // and 15 kept, it must be 65.
  EXPECT_EQ(*removed, static_cast<qint64>(runsLeft.size() + refusedLeft.size() - runsKept.size() -
                                          refusedKept.size()));
  {
    SCOPED_TRACE("pruned");
    ExpectCountedNowhere(store, runsKept, refusedKept);
  }
}

void CheckMigrationToNineKeepsEverything(const RecordsTarget& target) {
  const std::vector<RunRecord> runs = TableOfRuns();
  QString error;
  {
    // The scope closes the version 8 store before the same target is opened again and migrated.
    RecordStore older(target);
    // The last argument holds the new database at schema version 8, which the next check confirms.
    ASSERT_TRUE(older.Open(error, true, 8)) << error.toStdString();
    ASSERT_EQ(SchemaVersion(older.Database()), 8);
    // Version 8 has no column for the reason, so only runs are stored before the migration.
    ASSERT_FALSE(
        older.Database().record(QStringLiteral("runs")).contains(QStringLiteral("refusal")));
    ASSERT_TRUE(older.StoreAll(runs, error)) << error.toStdString();
  }
  RecordStore store(target);
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  EXPECT_EQ(SchemaVersion(store.Database()), 9);
  QSqlQuery q(store.Database());
  ASSERT_TRUE(
      q.exec(QStringLiteral("SELECT min_compatible FROM schema_version WHERE version = 9")));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 9) << "a station of version 8 would count refused attempts";
  // Runs carried over must have NULL here, not an empty text.
  ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM runs WHERE refusal IS NOT NULL")));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 0);
  // Ends the SELECT, whose result was not read to its end, so that it holds nothing open on the
  // connection the store goes on using.
  q.finish();
  EXPECT_EQ(store.Count(error), static_cast<qint64>(runs.size()));
  // Every seventh run is loaded and compared field by field; the count above covers the rest.
  for (size_t i = 0; i < runs.size(); i += 7) {
    const auto loaded = store.Load(runs[i].id, error);
    ASSERT_TRUE(loaded) << error.toStdString();
    ExpectSameRecord(runs[i], *loaded);
  }
  {
    SCOPED_TRACE("migrated");
    ExpectSummariesEqualRecount(store, runs);
  }
  const std::vector<RunRecord> refused = RefusedAmong(runs);
  ASSERT_TRUE(store.StoreAll(refused, error)) << error.toStdString();
  // This trace holds until the function returns, so it marks failures from the last check only.
  SCOPED_TRACE("refused attempts after the migration");
  ExpectCountedNowhere(store, runs, refused);
}

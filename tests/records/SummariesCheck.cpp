/*
 * Checks the store's summary figures against a plain recount in memory. TableOfRuns makes a table
 * of runs from a fixed seed. Three checks put it into a store in different ways: in batches, one
 * at a time with later removal and pruning, and under an older schema that is then migrated. After
 * each stage ExpectSummariesEqualRecount gets the runs the store should now hold, asks it for its
 * figures under many filters, and works out the same figures itself by walking the sorted runs.
 * The list passed in must match the store's contents exactly, so the checks need a store that
 * starts without records.
 */
#include "tests/records/SummariesCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "records/Prune.h"
#include "records/Schema.h"
#include "records/Summaries.h"
#include "tests/records/RecordsTestSupport.h"

namespace {

// Day 0 of the day numbers that Filter holds and Day turns into text.
const QDate FirstDay(2026, 12, 6);
// Sets the spacing of the runs, not the number of dates they touch: the first starts at 06:00 on
// day 0 and the last 9 days and 22 hours later, so some fall on day 10.
constexpr int Days = 10;

// ISO dates order as text just as they do in time, which lets Lets compare them as strings.
QString Day(int n) { return FirstDay.addDays(n).toString(Qt::ISODate); }

// One combination of conditions, filled in member order by ExpectSummariesEqualRecount. An unset
// optional sets no condition, whereas an operator of "" asks for the runs that have no operator.
struct Filter {
  int since = -1;  // day number, -1: none
  int until = -1;  // exclusive day number, -1: none
  std::optional<QString> station;
  std::optional<qint64> pid;
  std::optional<bool> simulated;
  std::optional<QString> op;
  // The operator stands in quotes so that a filter on the empty name reads "" and can be told from
  // no filter, which reads *.
  std::string Name() const {
    return QStringLiteral("since %1 until %2 station %3 pid %4 simulated %5 operator %6")
        .arg(since)
        .arg(until)
        .arg(station.value_or(QStringLiteral("*")))
        .arg(pid ? QString::number(*pid, 16) : QStringLiteral("*"))
        .arg(simulated ? (*simulated ? "yes" : "no") : "*")
        .arg(op ? QLatin1Char('"') + *op + QLatin1Char('"') : QStringLiteral("*"))
        .toStdString();
  }
};

// The recount's own version of the filter. The span is half open: since 3 until 7 lets days 3, 4,
// 5 and 6 through.
bool Lets(const Filter& f, const RunRecord& r) {
  const QString day = RecordTime(r.started).left(10);
  if (f.since >= 0 && day < Day(f.since)) return false;
  if (f.until >= 0 && day >= Day(f.until)) return false;
  if (f.station && *f.station != r.station) return false;
  if (f.pid && *f.pid != r.uutPid) return false;
  if (f.simulated && *f.simulated != r.simulated) return false;
  if (f.op && *f.op != r.operatorName) return false;
  return true;
}

// The key a run is grouped under in Recount's map, whose order is also the order of the expected
// rows. Product IDs are padded to eight decimal digits so that text order equals number order:
// 0x800C becomes 00032780.
QString GroupOf(const RunRecord& r, SummaryGroup by) {
  switch (by) {
    case SummaryGroup::Day:
      return RecordTime(r.started).left(10);
    case SummaryGroup::Station:
      return r.station;
    case SummaryGroup::Pid:
      // Sorts as the database orders the product IDs, none first.
      return r.uutPid < 0 ? QString() : QStringLiteral("%1").arg(r.uutPid, 8, 10, QLatin1Char('0'));
    case SummaryGroup::Operator:
      return r.operatorName;
  }
  return {};
}

// Turns a key from GroupOf into the text expected in a yield row: 00032780 is read back as 32780
// and shown as 800C, and a missing product ID or operator as a dash.
QString Shown(const QString& group, SummaryGroup by) {
  if (by == SummaryGroup::Pid)
    return group.isEmpty()
               ? QStringLiteral("-")
               : QStringLiteral("%1").arg(group.toLongLong(), 4, 16, QLatin1Char('0')).toUpper();
  if (by == SummaryGroup::Operator && group.isEmpty()) return QStringLiteral("-");
  return group;
}

// Expected yield rows, as "group runs passes boards first-passes". The runs must come sorted,
// since the first one met of a serial is taken as that board's first run.
QStringList Recount(const std::vector<RunRecord>& sorted, const Filter& f, SummaryGroup by) {
  std::map<QString, std::array<qint64, 4>> groups;
  // Shared by all groups, so a board counts only where its first run within the filter falls. If
  // it fails on bench-1 and then passes on bench-2, that adds 1 0 1 0 to bench-1 and 1 1 0 0 to
  // bench-2.
  std::set<QString> seen;
  for (const RunRecord& r : sorted) {
    if (!Lets(f, r)) continue;
    auto& g = groups[GroupOf(r, by)];
    const bool pass = r.verdict == QLatin1String("PASS");
    // A run without a serial counts as a board of its own, and the short circuit keeps its empty
    // serial out of the set.
    const bool first = !r.hasSerial || seen.insert(r.serial).second;
    g[0] += 1;
    g[1] += pass;
    g[2] += first;
    g[3] += first && pass;
  }
  QStringList out;
  // Rows come out in key order and are compared as a list, so the store's row order is checked
  // along with its numbers.
  for (const auto& [group, n] : groups)
    out.append(QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(Shown(group, by))
                   .arg(n[0])
                   .arg(n[1])
                   .arg(n[2])
                   .arg(n[3]));
  return out;
}

// The same conditions in the form the store takes. It must agree with Lets, or the two sides would
// count different runs.
SummaryFilter Of(const Filter& f) {
  SummaryFilter s;
  if (f.since >= 0) s.sinceDay = Day(f.since);
  if (f.until >= 0) s.untilDay = Day(f.until);
  s.station = f.station;
  s.uutPid = f.pid;
  s.simulated = f.simulated;
  s.operatorName = f.op;
  return s;
}

}  // namespace

// The seed fixes everything but the ids, which are new on each call. The draws share one sequence,
// so adding or moving a pick changes all the data after it.
std::vector<RunRecord> TableOfRuns() {
  std::mt19937 random(20261206);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const QStringList stations{"bench-1", "bench-2", "bench-3"};
  const QStringList operators{"", "ann", "bob"};
  const qint64 pids[] = {0x800C, 0x800E, -1};
  const char* steps[] = {"Basic Config", "Write ABC, Read D", "Write D, Read ABC", "Test 0",
                         "Fast DIO"};
  std::vector<RunRecord> runs;
  // UTC, so that the date of a start does not depend on the machine's time zone.
  const QDateTime start(FirstDay, QTime(6, 0), Qt::UTC);
  // Runs are 3600 seconds apart (10 * 86400 / 240) plus less than 600 seconds of jitter, so starts
  // never go backwards. Run 4 copies the start of run 3, which leaves their order to the ids.
  for (int i = 0; i < 240; ++i) {
    RunRecord r;
    r.id = NewRecordId();
    // Every fifth run starts at the same moment as the one before it.
    r.started = i % 5 == 4 && !runs.empty()
                    ? runs.back().started
                    : start.addSecs(qint64(i) * Days * 86400 / 240 + pick(600));
    r.ended = r.started.addMSecs(5000);
    r.durationMs = 5000;
    r.station = stations[pick(3)];
    r.version = QStringLiteral("1.0.0");
    r.simulated = pick(5) == 0;
    r.operatorName = operators[pick(3)];
    r.uutPid = pids[pick(3)];
    // Thirty boards, retested across the days, one of them (a test board)
    // some fifty times, and runs without a serial.
    r.hasSerial = pick(8) != 0;
    if (r.hasSerial) r.serial = QStringLiteral("TV-%1").arg(pick(5) == 0 ? 0 : pick(30));
    r.verdict = pick(3) == 0 ? QStringLiteral("FAIL") : QStringLiteral("PASS");
    r.single = pick(6) == 0;
    if (r.single) {
      r.singleTest = 1;
    } else if (pick(5) != 0) {
      r.listed = {0, 1};
    }  // else a listed run with no streaming test listed
    // A failed run always fails step 1. The pick is drawn anew for each other step, so none, one
    // or several of those may fail too.
    for (int s = 0; s < 5; ++s) {
      const bool failed = r.verdict == QLatin1String("FAIL") && (s == pick(5) || s == 1);
      r.steps.push_back({QString::fromLatin1(steps[s]), -1, failed, {}});
    }
    if (pick(2) == 0) {
      r.fifoChecked = true;
      r.fifoFrames = 279;
      r.fifoWarned = pick(4) == 0;
    }
    if (r.verdict == QLatin1String("FAIL")) {
      // Lines 0 to 5, some shorts, a line named twice, a finding about no line.
      for (int n = pick(3); n > 0; --n) {
        FindingRecord f;
        f.line = pick(6);
        f.kind = QStringLiteral("stays-low");
        f.side = QStringLiteral("cable");
        if (pick(3) == 0) f.otherLine = pick(6);
        f.sentence = QStringLiteral("finding");
        r.findings.push_back(f);
      }
      if (pick(4) == 0)
        r.findings.push_back({-1, QStringLiteral("lock-up"), QStringLiteral("reference"), 3,
                              QString(), QStringLiteral("locked up"), 2});
    }
    r.resultLog = {QStringLiteral("Overall: %1").arg(r.verdict)};
    for (int n = 0; n < 200; ++n)
      r.detailLog.append(QStringLiteral("detail %1 of run %2").arg(n).arg(i));
    runs.push_back(std::move(r));
  }
  return SortedRuns(runs);
}

// Equal starts fall back to the id, which gives one definite order and so one definite first run
// for each board.
std::vector<RunRecord> SortedRuns(std::vector<RunRecord> runs) {
  std::sort(runs.begin(), runs.end(), [](const RunRecord& a, const RunRecord& b) {
    const QString ta = RecordTime(a.started), tb = RecordTime(b.started);
    return ta != tb ? ta < tb : a.id < b.id;
  });
  return runs;
}

// Must keep the same five columns as Recount, since the two lists are compared as text.
QStringList YieldText(const std::vector<YieldRow>& rows) {
  QStringList out;
  for (const YieldRow& y : rows)
    out.append(QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(y.group)
                   .arg(y.runs)
                   .arg(y.passes)
                   .arg(y.boards)
                   .arg(y.firstPasses));
  return out;
}

// Makes runs arrive out of time order, so a board's earlier run can reach the store after a later
// one and take over as its first.
std::vector<RunRecord> ShuffledRuns(std::vector<RunRecord> runs) {
  std::shuffle(runs.begin(), runs.end(), std::mt19937(7));
  return runs;
}

// `runs` may come in any order but must be exactly what the store holds. A failed ASSERT leaves
// only this function; the calling check goes on.
void ExpectSummariesEqualRecount(RecordStore& store, const std::vector<RunRecord>& runs) {
  const std::vector<RunRecord> sorted = SortedRuns(runs);
  std::vector<Filter> filters;
  // Gives 3 * 2 * 2 * 2 * 3 * 3 = 216 filters. Those with since 9 and until 7 let no run through,
  // so the store must return no yield rows for them.
  for (const int since : {-1, 3, 9})
    for (const int until : {-1, 7})
      for (const auto& station : {std::optional<QString>(), std::optional<QString>("bench-2")})
        for (const auto& pid : {std::optional<qint64>(), std::optional<qint64>(0x800C)})
          for (const auto& simulated :
               {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)})
            for (const auto& op : {std::optional<QString>(), std::optional<QString>("ann"),
                                   std::optional<QString>("")})
              filters.push_back({since, until, station, pid, simulated, op});
  QString error;
  for (const Filter& f : filters) {
    SCOPED_TRACE(f.Name());
    const SummaryFilter s = Of(f);
    for (const SummaryGroup by :
         {SummaryGroup::Day, SummaryGroup::Station, SummaryGroup::Pid, SummaryGroup::Operator}) {
      const auto rows = SummaryYield(store, s, by, error);
      ASSERT_TRUE(rows) << error.toStdString();
      EXPECT_EQ(YieldText(*rows), Recount(sorted, f, by)) << "grouped " << static_cast<int>(by);
    }
    // The dashboard's other figures.
    std::map<QString, qint64> failedSteps;
    // Sets, because a board counts once per line however many of its runs or findings name that
    // line.
    std::array<std::set<QString>, 32> lineBoards;
    qint64 noStream = 0;
    std::map<QString, std::pair<QString, QString>> last;
    for (const RunRecord& r : sorted) {
      if (!Lets(f, r)) continue;
      for (const StepRecord& st : r.steps)
        if (st.failed) ++failedSteps[st.step];
      noStream += !r.single && r.listed.isEmpty();
      auto& l = last[r.station];
      // A station's entry starts with an empty time, which any start exceeds.
      if (RecordTime(r.started) > l.first) l = {RecordTime(r.started), r.verdict};
      // Failed steps, unlisted streams and last runs are counted above this line for any verdict;
      // boards per line come from failed runs alone.
      if (r.verdict != QLatin1String("FAIL")) continue;
      // A run without a serial is its own board under its id. The prefix keeps serials apart from
      // ids.
      const QString board = r.hasSerial ? QLatin1Char('s') + r.serial : r.id;
      for (const FindingRecord& fi : r.findings) {
        if (fi.line < 0) continue;
        if (fi.line < 32) lineBoards[fi.line].insert(board);
        if (fi.otherLine >= 0 && fi.otherLine < 32) lineBoards[fi.otherLine].insert(board);
      }
    }
    const auto steps = SummaryFailedSteps(store, s, error);
    ASSERT_TRUE(steps) << error.toStdString();
    std::map<QString, qint64> stepsRead;
    for (const StepCount& c : *steps) stepsRead[c.step] = c.failures;
    // Compared as maps, so row order is free, but a step returned with zero failures would not
    // match.
    EXPECT_EQ(stepsRead, failedSteps);
    const auto lines = SummaryLineBoards(store, s, error);
    ASSERT_TRUE(lines) << error.toStdString();
    for (int line = 0; line < 32; ++line)
      EXPECT_EQ((*lines)[static_cast<size_t>(line)],
                static_cast<qint64>(lineBoards[static_cast<size_t>(line)].size()))
          << "line " << line;
    const auto totals = SummaryLastRuns(store, s, error);
    ASSERT_TRUE(totals) << error.toStdString();
    EXPECT_EQ(totals->noStreamListed, noStream);
    std::map<QString, std::pair<QString, QString>> lastRead;
    for (const SummaryTotals::Last& l : totals->last) lastRead[l.station] = {l.started, l.verdict};
    // A tie between two runs' starts may name either's verdict.
    ASSERT_EQ(lastRead.size(), last.size());
    // With the sizes equal, a station the store left out shows up here as an empty start.
    for (const auto& [station, l] : last)
      EXPECT_EQ(lastRead[station].first.toStdString(), l.first.toStdString());
  }
  // The FIFO checks per group of the span.
  for (const int since : {-1, 4}) {
    Filter f;
    f.since = since;
    std::map<std::tuple<QString, qint64, bool, QString>, std::pair<qint64, qint64>> fifo;
    for (const RunRecord& r : sorted) {
      if (!Lets(f, r)) continue;
      // Makes an entry even for a run without a FIFO check, so a group with no checks is expected
      // back with zeros.
      auto& g = fifo[{r.station, r.uutPid, r.simulated, r.operatorName}];
      g.first += r.fifoChecked;
      g.second += r.fifoChecked && r.fifoWarned;
    }
    const auto groups = SummaryGroups(store, Of(f), error);
    ASSERT_TRUE(groups) << error.toStdString();
    std::map<std::tuple<QString, qint64, bool, QString>, std::pair<qint64, qint64>> read;
    for (const SummaryGroupRow& g : *groups)
      read[{g.station, g.uutPid, g.simulated, g.operatorName}] = {g.fifoChecked, g.fifoWarned};
    EXPECT_EQ(read, fifo);
  }
}

// Expects an empty store. Twelve runs go in singly first, and the batches then bring them again,
// so StoreAll must accept known records without counting them twice.
void CheckBatchesAddUpAsTheirRecount(RecordStore& store) {
  const std::vector<RunRecord> runs = TableOfRuns();
  const std::vector<RunRecord> arriving = ShuffledRuns(runs);
  QString error;
  // Some came before the backlog, one at a time.
  for (size_t i = 5; i < arriving.size(); i += 20)
    ASSERT_EQ(store.Store(arriving[i], error), RecordStore::StoreResult::Stored)
        << error.toStdString();
  // Batches of 1, 3, 7, ... 127 records: the test board's fifty runs fall
  // several to a batch.
  size_t size = 1;
  // The batches start at 0, 1, 4, 11, 26, 57 and 120; the last is cut to the 120 runs that are
  // left.
  for (size_t from = 0; from < arriving.size(); from += size, size = 2 * size + 1) {
    const std::vector<RunRecord> batch(
        arriving.begin() + static_cast<std::ptrdiff_t>(from),
        arriving.begin() + static_cast<std::ptrdiff_t>(std::min(arriving.size(), from + size)));
    ASSERT_TRUE(store.StoreAll(batch, error)) << error.toStdString();
  }
  EXPECT_EQ(store.Count(error), static_cast<qint64>(runs.size()));
  {
    SCOPED_TRACE("stored in batches");
    ExpectSummariesEqualRecount(store, runs);
  }
  QStringList ids;
  for (size_t i = 0; i < arriving.size(); i += 3) ids.append(arriving[i].id);
  // Put in the middle, so the check below shows that an unknown id is left out and the records
  // after it keep the order asked for.
  ids.insert(ids.size() / 2, NewRecordId());  // never stored
  const auto loaded = store.LoadAll(ids, error);
  ASSERT_TRUE(loaded) << error.toStdString();
  ASSERT_EQ(loaded->size(), static_cast<size_t>(ids.size() - 1));
  for (size_t i = 0, n = 0; i < arriving.size(); i += 3, ++n) {
    SCOPED_TRACE(i);
    ExpectSameRecord(arriving[i], (*loaded)[n]);
  }
}

// Expects an empty store. The stages build on each other: `left` and `kept` follow what the store
// should hold after each one.
void CheckStoredRemovedAndPrunedAddUp(RecordStore& store) {
  QString error;
  const std::vector<RunRecord> runs = TableOfRuns();
  for (const RunRecord& r : ShuffledRuns(runs))
    ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
  // Stored twice: counted once.
  ASSERT_EQ(store.Store(runs[7], error), RecordStore::StoreResult::AlreadyStored);
  {
    SCOPED_TRACE("stored");
    ExpectSummariesEqualRecount(store, runs);
  }

  std::vector<RunRecord> left;
  for (size_t i = 0; i < runs.size(); ++i) {
    // Takes out 27 of the 240 runs. Where one was its board's first, the next run of that board
    // has to become the first.
    if (i % 9 == 4) {
      ASSERT_TRUE(store.Remove(runs[i].id, error)) << error.toStdString();
    } else {
      left.push_back(runs[i]);
    }
  }
  {
    SCOPED_TRACE("removed");
    ExpectSummariesEqualRecount(store, left);
  }

  // Run 0 is not among those removed, so this is day 4. The cut day itself stays; 80 of the 213
  // runs left lie before it.
  const QDate cut = left.front().started.date().addDays(4);
  PruneSettings small;
  // Far fewer than the 80 runs to prune, so one batch cannot hold them.
  small.batch = 7;
  const auto removed = PruneBefore(store, cut, error, small);
  ASSERT_TRUE(removed) << error.toStdString();
  std::vector<RunRecord> kept;
  for (const RunRecord& r : left)
    if (r.started.date() >= cut) kept.push_back(r);
  EXPECT_EQ(*removed, static_cast<qint64>(left.size() - kept.size()));
  EXPECT_EQ(store.Count(error), static_cast<qint64>(kept.size()));
  {
    SCOPED_TRACE("pruned");
    ExpectSummariesEqualRecount(store, kept);
  }
  // Later runs are counted as before.
  RunRecord late = runs[3];
  late.id = NewRecordId();
  // `kept` is still in time order, so its last run is the latest and this one starts after
  // everything in the store.
  late.started = kept.back().started.addSecs(60);
  ASSERT_EQ(store.Store(late, error), RecordStore::StoreResult::Stored) << error.toStdString();
  kept.push_back(late);
  SCOPED_TRACE("stored after pruning");
  ExpectSummariesEqualRecount(store, kept);
}

// Stores the runs under schema version 7, then opens the database at the latest version and
// expects the figures to cover runs stored before the migration. The inner block ends the older
// store before the new one opens.
void CheckMigrationBuildsSummaries(const RecordsTarget& target) {
  const std::vector<RunRecord> runs = TableOfRuns();
  QString error;
  {
    RecordStore older(target);
    ASSERT_TRUE(older.Open(error, true, 7)) << error.toStdString();
    for (const RunRecord& r : runs)
      ASSERT_EQ(older.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
  }
  RecordStore store(target);
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  EXPECT_EQ(SchemaVersion(store.Database()), LatestSchemaVersion);
  ExpectSummariesEqualRecount(store, runs);
}

#include "tests/report/DashboardSeed.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "report/DashboardQueries.h"

#include "tests/records/RecordsTestSupport.h"

namespace {

struct Run {
  const char* station;
  QString serial;
  const char* verdict;
  int daysAgo;
  QTime at;
  qint64 pid;
  bool simulated;
  QStringList stuck;                    // the result log's stuck-bit lines
  std::vector<FindingRecord> findings;  // the diagnosis's, which the map counts
  QStringList failSteps;                // the steps marked FAIL
  bool fifoWarned;
};

FindingRecord Finding(int line, const char* kind, int otherLine = -1) {
  return {line,
          QLatin1String(kind),
          QStringLiteral("uut-output|uut-input|reference|cable"),
          otherLine,
          QStringLiteral("in 160 of 320 patterns"),
          QStringLiteral("Line %1 does not follow its driver.").arg(line)};
}

// A streaming test's finding names no static line.
FindingRecord StreamFinding() {
  FindingRecord f{-1,
                  QStringLiteral("stream-mismatch"),
                  QStringLiteral("uut-input"),
                  -1,
                  QStringLiteral("in 4 of 1024 words"),
                  QStringLiteral("Test 0: 4 of 1024 words arrived changed."),
                  0};
  return f;
}

}  // namespace

QString HostileSerial() { return QStringLiteral("<script>alert('x')</script>"); }

// Worked out by hand, for 7 days to today with simulated runs in:
//   today per station: bench-1 3 runs, 2 passes, 2 boards, 1 first pass (50.0%),
//                      last run 09:00 PASS;
//                      bench-2 2 runs, 0 passes, 2 boards, 0 first passes (0.0%)
//   yesterday: 2 runs, 0 passes, 2 boards, 0 first passes;
//   today:     5 runs, 2 passes, 3 boards (TV-1 was first tested yesterday), 1 first pass
//   failing steps: "Write ABC, Read D" 4, "Write D, Read ABC" 2
//   lines, from the findings: 3 on 3 boards (TV-1 twice counts once), 17 on one; TV-5's
//          short of 30 and 31 on one each; the streaming test's finding names no line, and
//          TV-3's log names line 10, of which the diagnosis found nothing; TV-6, ten days old,
//          was recorded before findings were kept: its log's line 3 is not counted
//   FIFO: 800C 1 check, no warning; 800D 1 check, 1 warning
//   latest failures: 5 runs, the hostile serial's first
std::vector<RunRecord> DashboardRuns(const QDate& today) {
  const QString low3 = QStringLiteral("Bits that may be stuck low: 00000008");
  const QString abc = QStringLiteral("Write ABC, Read D");
  const QString d = QStringLiteral("Write D, Read ABC");
  const FindingRecord low = Finding(3, "stays-low");
  const std::vector<Run> runs = {
      {"bench-1", "TV-1", "FAIL", 1, QTime(8, 0), 0x800C, false, {low3}, {low}, {abc}, false},
      {"bench-1", "TV-1", "FAIL", 0, QTime(8, 0), 0x800C, false, {low3}, {low}, {abc}, false},
      {"bench-1", "TV-1", "PASS", 0, QTime(8, 10), 0x800C, false, {}, {}, {}, false},
      {"bench-1", "TV-2", "PASS", 0, QTime(9, 0), 0x800D, false, {}, {}, {}, true},
      {"bench-2",
       "TV-3",
       "FAIL",
       0,
       QTime(9, 30),
       0x800C,
       false,
       {QStringLiteral("Bits that may be stuck high: 00020000"), low3,
        QStringLiteral("Bits with more complex errors: 00000400")},
       {low, Finding(17, "stays-high")},
       {abc, d},
       false},
      {"bench-2",
       HostileSerial(),
       "FAIL",
       0,
       QTime(10, 0),
       0x800C,
       true,
       {low3},
       {low},
       {abc},
       false},
      {"bench-1",
       "TV-5",
       "FAIL",
       1,
       QTime(9, 0),
       0x800E,
       false,
       {QStringLiteral("Bits with more complex errors: C0000000"),
        QStringLiteral("\tBits that may be stuck low: 0008")},
       {Finding(30, "short-and", 31), StreamFinding()},
       {d},
       false},
      {"bench-1", "TV-6", "FAIL", 10, QTime(9, 0), 0x800C, false, {low3}, {}, {abc}, false},
  };
  std::vector<RunRecord> records;
  for (const Run& run : runs) {
    RunRecord r = SampleRecord(QLatin1String(run.station), run.serial, QLatin1String(run.verdict),
                               QDateTime(today.addDays(-run.daysAgo), run.at, Qt::UTC));
    r.uutPid = run.pid;
    r.simulated = run.simulated;
    for (StepRecord& s : r.steps) s.failed = run.failSteps.contains(s.step);
    r.resultLog.append(run.stuck);
    r.findings = run.findings;
    if (r.verdict == QLatin1String("PASS")) {
      r.fifoChecked = true;
      r.fifoWarned = run.fifoWarned;
    }
    records.push_back(std::move(r));
  }
  return records;
}

void StoreRuns(const RecordsTarget& target, const std::vector<RunRecord>& runs) {
  RecordStore store(target);
  QString error;
  for (const RunRecord& r : runs)
    ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
}

namespace {

struct FilterCase {
  const char* what;
  DashboardFilter filter;
  std::map<int, qint64> lines;  // lines with failures; every other line 0
  qint64 failures;
  std::vector<std::pair<QString, qint64>> pareto;
  std::vector<std::tuple<qint64, qint64, qint64>> fifo;  // product ID, checks, warnings
};

}  // namespace

void ExpectSeededFigures(const RecordsTarget& target, const QDate& today) {
  RecordStore store(target);
  QString error;
  ASSERT_TRUE(store.Open(error, false)) << error.toStdString();
  const QString abc = QStringLiteral("Write ABC, Read D");
  const QString d = QStringLiteral("Write D, Read ABC");

  // Simulated runs in, unless a case says otherwise.
  DashboardFilter every;
  every.simulated = SimulatedRuns::Include;
  const std::optional<DashboardFigures> fig = ReadDashboard(store, every, today, error);
  ASSERT_TRUE(fig) << error.toStdString();
  EXPECT_EQ(fig->since, RecordTime(QDateTime(today.addDays(-6), QTime(0, 0), Qt::UTC)));
  ASSERT_EQ(fig->stations.size(), 2u);
  const StationToday& b1 = fig->stations[0];
  EXPECT_EQ(b1.station, QStringLiteral("bench-1"));
  EXPECT_EQ(std::tuple(b1.runs, b1.passes, b1.boards, b1.firstPasses), std::tuple(3, 2, 2, 1));
  EXPECT_EQ(b1.lastRun, RecordTime(QDateTime(today, QTime(9, 0), Qt::UTC)));
  EXPECT_EQ(b1.lastVerdict, QStringLiteral("PASS"));
  const StationToday& b2 = fig->stations[1];
  EXPECT_EQ(std::tuple(b2.runs, b2.passes, b2.boards, b2.firstPasses), std::tuple(2, 0, 2, 0));
  EXPECT_EQ(b2.lastVerdict, QStringLiteral("FAIL"));
  ASSERT_EQ(fig->days.size(), 2u);
  EXPECT_EQ(fig->days[0].group, today.addDays(-1).toString(Qt::ISODate));
  EXPECT_EQ(std::tuple(fig->days[0].runs, fig->days[0].passes, fig->days[0].boards,
                       fig->days[0].firstPasses),
            std::tuple(2, 0, 2, 0));
  EXPECT_EQ(std::tuple(fig->days[1].runs, fig->days[1].passes, fig->days[1].boards,
                       fig->days[1].firstPasses),
            std::tuple(5, 2, 3, 1));
  ASSERT_EQ(fig->fifo.size(), 2u);
  EXPECT_EQ(std::tuple(fig->fifo[0].pid, fig->fifo[0].checked, fig->fifo[0].warned),
            std::tuple(0x800C, 1, 0));
  EXPECT_EQ(std::tuple(fig->fifo[1].pid, fig->fifo[1].checked, fig->fifo[1].warned),
            std::tuple(0x800D, 1, 1));
  ASSERT_FALSE(fig->failures.empty());
  EXPECT_EQ(fig->failures.front().serial, HostileSerial());
  EXPECT_EQ(fig->stationNames, QStringList({QStringLiteral("bench-1"), QStringLiteral("bench-2")}));
  EXPECT_EQ(fig->pids, (std::vector<qint64>{0x800C, 0x800D, 0x800E}));

  DashboardFilter month = every;
  month.days = 30;
  DashboardFilter real = every;
  real.simulated = SimulatedRuns::Exclude;
  DashboardFilter simulated = every;
  simulated.simulated = SimulatedRuns::Only;
  DashboardFilter bench2 = every;
  bench2.station = QStringLiteral("bench-2");
  DashboardFilter pid800E = every;
  pid800E.uutPid = 0x800E;
  DashboardFilter pid800D = every;
  pid800D.uutPid = 0x800D;
  DashboardFilter bench1 = every;
  bench1.station = QStringLiteral("bench-1");
  DashboardFilter today1 = every;
  today1.days = 1;
  const std::vector<std::tuple<qint64, qint64, qint64>> bothFifo = {{0x800C, 1, 0}, {0x800D, 1, 1}};
  const FilterCase cases[] = {
      {"seven days", every, {{3, 3}, {17, 1}, {30, 1}, {31, 1}}, 5, {{abc, 4}, {d, 2}}, bothFifo},
      // As `records yield`: a simulated bench's runs only when asked for.
      {"by default", {}, {{3, 2}, {17, 1}, {30, 1}, {31, 1}}, 4, {{abc, 3}, {d, 2}}, bothFifo},
      {"thirty days", month, {{3, 3}, {17, 1}, {30, 1}, {31, 1}}, 6, {{abc, 5}, {d, 2}}, bothFifo},
      {"today only", today1, {{3, 3}, {17, 1}}, 3, {{abc, 3}, {d, 1}}, bothFifo},
      {"real boards", real, {{3, 2}, {17, 1}, {30, 1}, {31, 1}}, 4, {{abc, 3}, {d, 2}}, bothFifo},
      {"simulated only", simulated, {{3, 1}}, 1, {{abc, 1}}, {}},
      {"one station", bench2, {{3, 2}, {17, 1}}, 2, {{abc, 2}, {d, 1}}, {}},
      {"the other station", bench1, {{3, 1}, {30, 1}, {31, 1}}, 3, {{abc, 2}, {d, 1}}, bothFifo},
      {"one product ID", pid800E, {{30, 1}, {31, 1}}, 1, {{d, 1}}, {}},
      {"a product ID that passed", pid800D, {}, 0, {}, {{0x800D, 1, 1}}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<DashboardFigures> f = ReadDashboard(store, c.filter, today, error);
    ASSERT_TRUE(f) << error.toStdString();
    for (int line = 0; line < 32; ++line) {
      const auto it = c.lines.find(line);
      EXPECT_EQ(f->lineBoards[line], it == c.lines.end() ? 0 : it->second) << "line " << line;
    }
    EXPECT_EQ(static_cast<qint64>(f->failures.size()), c.failures);
    std::vector<std::pair<QString, qint64>> pareto;
    for (const StepFailures& s : f->pareto) pareto.emplace_back(s.step, s.failures);
    EXPECT_EQ(pareto, c.pareto);
    std::vector<std::tuple<qint64, qint64, qint64>> fifo;
    for (const FifoByPid& p : f->fifo) fifo.emplace_back(p.pid, p.checked, p.warned);
    EXPECT_EQ(fifo, c.fifo);
    // The filters' choices are whatever ran in the span, whichever filter is set.
    EXPECT_EQ(f->stationNames.size(), 2) << f->stationNames.join(',').toStdString();
    EXPECT_EQ(f->unknown, QString());
  }

  // A station or product ID of which no run is recorded is said to be
  // unknown; one whose runs are older than the span is known.
  const struct {
    const char* what;
    std::optional<QString> station;
    std::optional<qint64> pid;
    int days;
    QString unknown;
  } names[] = {
      {"a mistyped station",
       QStringLiteral("bench 1"),
       {},
       7,
       QStringLiteral("no run of a station \"bench 1\" is recorded")},
      {"a product ID never tested",
       {},
       0x800F,
       7,
       QStringLiteral("no run of product ID 800F is recorded")},
      {"a station with runs in the span", QStringLiteral("bench-2"), {}, 1, QString()},
      {"a product ID of older runs", {}, 0x800E, 1, QString()},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.what);
    DashboardFilter filter = every;
    filter.station = n.station;
    filter.uutPid = n.pid;
    filter.days = n.days;
    const std::optional<DashboardFigures> f = ReadDashboard(store, filter, today, error);
    ASSERT_TRUE(f) << error.toStdString();
    EXPECT_EQ(f->unknown, n.unknown);
  }
}

void ExpectRefusedAttemptsChangeNoFigure(const RecordsTarget& target, const QDate& today) {
  const std::vector<RunRecord> runs = DashboardRuns(today);
  std::vector<RunRecord> refused;
  auto attempt = [&](const RunRecord& like, const QDateTime& at) {
    RunRecord r;
    r.id = NewRecordId();
    r.station = like.station;
    r.version = like.version;
    r.simulated = like.simulated;
    r.uutPid = like.uutPid;
    r.operatorName = like.operatorName;
    r.hasSerial = like.hasSerial;
    r.serial = like.serial;
    r.started = at;
    r.ended = at;
    r.verdict = QStringLiteral("REFUSED");
    r.refusal = QStringLiteral("Route: not at this station.");
    refused.push_back(r);  // no tests listed, no steps, no FIFO check
  };
  for (const RunRecord& r : runs) attempt(r, r.started.addSecs(-3600));
  RunRecord stranger = runs.front();
  stranger.station = QStringLiteral("bench 1");
  stranger.uutPid = 0x800F;
  stranger.operatorName = QStringLiteral("gate");
  attempt(stranger, QDateTime(today, QTime(7, 0), Qt::UTC));
  StoreRuns(target, refused);
  StoreRuns(target, runs);
  ExpectSeededFigures(target, today);

  RecordStore store(target, RecordStore::Access::Read);
  QString error;
  DashboardFilter filter;
  filter.simulated = SimulatedRuns::Include;
  filter.operatorName = QStringLiteral("gate");
  const std::optional<DashboardFigures> f = ReadDashboard(store, filter, today, error);
  ASSERT_TRUE(f) << error.toStdString();
  EXPECT_EQ(f->unknown, QStringLiteral("no run of an operator \"gate\" is recorded"));
  EXPECT_TRUE(f->days.empty());
}

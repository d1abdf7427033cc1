/*
 * Turns a dashboard filter into figures, and the figures into JSON. ReadDashboard() runs a chain
 * of reads on the store it is given: yields and counts come from the per-day summaries, the latest
 * failures from the runs. It gives back nothing, with the reason in `error`, as soon as one read
 * fails, so half-filled figures do not get out. The filter is first put into the two forms those
 * reads take, which have to agree for the failure list to match the counts. DashboardJson() then
 * works on plain values, without the database.
 */
#include "report/DashboardQueries.h"

#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <map>
#include <set>

#include "records/RecordText.h"
#include "records/RunRecord.h"
#include "records/Summaries.h"

namespace {

QString DayStart(const QDate& day) { return RecordTime(QDateTime(day, QTime(0, 0), Qt::UTC)); }

// The runs since the start of `firstDay` that meet the filter's conditions, with no upper bound.
// It must keep the same conditions as DaysOf(), or the list of failures would show runs that the
// yields leave out.
RecordFilter RunsOf(const DashboardFilter& f, const QDate& firstDay) {
  RecordFilter r;
  r.since = DayStart(firstDay);
  r.station = f.station;
  r.uutPid = f.uutPid;
  r.operatorName = f.operatorName;
  // Include leaves the field as it was made; Only gives true and Exclude false.
  if (f.simulated != SimulatedRuns::Include) r.simulated = f.simulated == SimulatedRuns::Only;
  return r;
}

// The same conditions for the per-day summaries, whose first day is an ISO date where RunsOf() has
// a record time. With `today` as the first day it makes the filter of today's figures.
SummaryFilter DaysOf(const DashboardFilter& f, const QDate& firstDay) {
  SummaryFilter s;
  s.sinceDay = firstDay.toString(Qt::ISODate);
  s.station = f.station;
  s.uutPid = f.uutPid;
  s.operatorName = f.operatorName;
  if (f.simulated != SimulatedRuns::Include) s.simulated = f.simulated == SimulatedRuns::Only;
  return s;
}

// Whether a run of the span is one the filter lets through (the filter's
// conditions other than its days).
bool Passes(const DashboardFilter& f, const SummaryGroupRow& g) {
  if (f.station && *f.station != g.station) return false;
  if (f.uutPid && *f.uutPid != g.uutPid) return false;
  if (f.operatorName && *f.operatorName != g.operatorName) return false;
  // With Exclude the bracket on the right is false, so a group passes when it is not simulated;
  // with Only it is true.
  return f.simulated == SimulatedRuns::Include ||
         g.simulated == (f.simulated == SimulatedRuns::Only);
}

// A negative product ID stands for none and becomes JSON null.
QJsonValue Pid(qint64 pid) { return pid < 0 ? QJsonValue() : QJsonValue(PidText(pid)); }

// The counts alone: the group's name is left to the caller, which adds it as station, operator or
// day.
QJsonObject YieldJson(const YieldRow& y) {
  return {{QStringLiteral("runs"), y.runs},
          {QStringLiteral("passes"), y.passes},
          {QStringLiteral("boards"), y.boards},
          {QStringLiteral("firstPasses"), y.firstPasses}};
}

}  // namespace

std::optional<DashboardFigures> ReadDashboard(RecordStore& store, const DashboardFilter& filter,
                                              const QDate& today, QString& error) {
  DashboardFigures fig;
  fig.today = today;
  // Today counts as one of the days: 7 goes back 6 days, and 1 gives today itself.
  const QDate firstDay = today.addDays(1 - filter.days);
  fig.since = DayStart(firstDay);
  const SummaryFilter span = DaysOf(filter, firstDay);
  const SummaryFilter todays = DaysOf(filter, today);
  // Sees to it that the caller has a reason to show, even when the read that failed left none.
  auto failed = [&]() -> std::optional<DashboardFigures> {
    if (error.isEmpty()) error = QStringLiteral("the database did not answer");
    // A lost connection is made afresh by the next read.
    store.Close();
    return std::nullopt;
  };

  // Today, per station and per operator.
  const auto stations = SummaryYield(store, todays, SummaryGroup::Station, error);
  if (!stations) return failed();
  const auto last = SummaryLastRuns(store, todays, error);
  if (!last) return failed();
  // Joins each station's counts with its last run by name. A station without an entry in `last`
  // keeps empty texts for both.
  for (const YieldRow& y : *stations) {
    StationToday s{y.group, y.runs, y.passes, y.boards, y.firstPasses, {}, {}};
    for (const SummaryTotals::Last& l : last->last)
      if (l.station == y.group) std::tie(s.lastRun, s.lastVerdict) = std::tie(l.started, l.verdict);
    fig.stations.push_back(std::move(s));
  }
  auto operators = SummaryYield(store, todays, SummaryGroup::Operator, error);
  if (!operators) return failed();
  fig.operators = std::move(*operators);

  auto days = SummaryYield(store, span, SummaryGroup::Day, error);
  if (!days) return failed();
  fig.days = std::move(*days);

  const auto steps = SummaryFailedSteps(store, span, error);
  if (!steps) return failed();
  for (const StepCount& s : *steps) fig.pareto.push_back({s.step, s.failures});

  // The diagnosis's findings about lines: a short counts on both its lines. A
  // board is its serial, or its run when it has none; a board that failed on
  // a line twice counts once. Runs recorded before findings were kept have
  // none.
  const auto lines = SummaryLineBoards(store, span, error);
  if (!lines) return failed();
  // lineBoards has 32 places, and the copy relies on `lines` holding no more than that.
  std::copy(lines->begin(), lines->end(), fig.lineBoards.begin());

  // The same read as for today's last runs, now over the whole span and for its count of runs
  // without a streaming test.
  const auto spanTotals = SummaryLastRuns(store, span, error);
  if (!spanTotals) return failed();
  fig.noStreamListed = spanTotals->noStreamListed;

  RecordFilter failures = RunsOf(filter, firstDay);
  failures.verdict = QStringLiteral("FAIL");
  failures.limit = LatestFailuresShown;
  auto latest = store.List(failures, error);
  if (!latest) return std::nullopt;
  fig.failures = std::move(*latest);

  {
    // By station, product ID, bench and operator over the span: the choices
    // of the filters (whatever ran in the span, whichever filter is set) and
    // the FIFO checks and warnings of the runs the filter lets through.
    const auto groups = SummaryGroups(store, span, error);
    if (!groups) return failed();
    // A station or product ID can come up in several groups. The sets and the map drop the repeats
    // and give the lists in ascending order.
    std::set<QString> stationNames;
    std::set<qint64> pids;
    std::map<qint64, FifoByPid> fifo;
    for (const SummaryGroupRow& g : *groups) {
      // Gathered ahead of the Passes() test, so that a group the filter leaves out still adds its
      // station and product ID to the choices.
      stationNames.insert(g.station);
      if (g.uutPid >= 0) pids.insert(g.uutPid);
      // A product ID without a single FIFO check gets no row, rather than a row of zeros.
      if (g.fifoChecked == 0 || !Passes(filter, g)) continue;
      // The first group of a product ID makes its row and later ones add to it: 5 checked with 1
      // warned, then 3 with 0, end as 8 and 1.
      FifoByPid& f = fifo.try_emplace(g.uutPid, FifoByPid{g.uutPid, 0, 0}).first->second;
      f.checked += g.fifoChecked;
      f.warned += g.fifoWarned;
    }
    for (const QString& s : stationNames) fig.stationNames.append(s);
    fig.pids.assign(pids.begin(), pids.end());
    for (const auto& [pid, f] : fifo) fig.fifo.push_back(f);
  }

  // A station, product ID or operator without runs in the span may have none
  // at all (refused attempts are no runs).
  QSqlDatabase& db = store.Database();
  // Three outcomes: true when a row came, false when none did, nothing when the query failed. The
  // value is bound, so a quote in a name is not read as SQL.
  auto recorded = [&](const QString& sql, const QVariant& value) -> std::optional<bool> {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(sql);
    q.addBindValue(value);
    if (!q.exec()) {
      error = q.lastError().text().trimmed();
      return std::nullopt;
    }
    return q.next();
  };
  // Asked only when the span shows no run of the station. This tells one that was merely quiet
  // from one that never ran.
  if (filter.station && !fig.stationNames.contains(*filter.station)) {
    const std::optional<bool> known = recorded(
        QStringLiteral("SELECT 1 FROM runs WHERE station = ? AND verdict <> 'REFUSED' LIMIT 1"),
        *filter.station);
    if (!known) return failed();
    if (!*known)
      fig.unknown = QStringLiteral("no run of a station \"%1\" is recorded").arg(*filter.station);
  }
  if (filter.uutPid &&
      std::find(fig.pids.begin(), fig.pids.end(), *filter.uutPid) == fig.pids.end()) {
    const std::optional<bool> known = recorded(
        QStringLiteral("SELECT 1 FROM runs WHERE uut_pid = ? AND verdict <> 'REFUSED' LIMIT 1"),
        *filter.uutPid);
    if (!known) return failed();
    // The first message stays: when station and product ID are both unknown, the station is the
    // one reported.
    if (!*known && fig.unknown.isEmpty())
      fig.unknown =
          QStringLiteral("no run of product ID %1 is recorded").arg(PidText(*filter.uutPid));
  }
  // The span's operators are not listed, so an empty `days` is the hint. Other conditions may have
  // emptied it too, which is why the query asks for the operator alone.
  if (filter.operatorName && fig.days.empty()) {
    const std::optional<bool> known = recorded(
        QStringLiteral("SELECT 1 FROM runs WHERE operator = ? AND verdict <> 'REFUSED' LIMIT 1"),
        *filter.operatorName);
    if (!known) return failed();
    if (!*known && fig.unknown.isEmpty())
      fig.unknown =
          QStringLiteral("no run of an operator \"%1\" is recorded").arg(*filter.operatorName);
  }
  return fig;
}

QJsonObject DashboardJson(const DashboardFigures& fig, const DashboardFilter& filter) {
  QJsonArray stations;
  for (const StationToday& s : fig.stations) {
    // The station fills the row's group, which YieldJson() passes over, so it is inserted again
    // under its own key.
    QJsonObject o = YieldJson({s.station, s.runs, s.passes, s.boards, s.firstPasses});
    o.insert(QStringLiteral("station"), s.station);
    o.insert(QStringLiteral("lastRun"), s.lastRun);
    o.insert(QStringLiteral("lastVerdict"), s.lastVerdict);
    stations.append(o);
  }
  QJsonArray operators;
  for (const YieldRow& y : fig.operators) {
    QJsonObject o = YieldJson(y);
    o.insert(QStringLiteral("operator"), y.group);
    operators.append(o);
  }
  QJsonArray days;
  for (const YieldRow& y : fig.days) {
    QJsonObject o = YieldJson(y);
    o.insert(QStringLiteral("day"), y.group);
    days.append(o);
  }
  QJsonArray pareto;
  for (const StepFailures& s : fig.pareto)
    pareto.append(
        QJsonObject{{QStringLiteral("step"), s.step}, {QStringLiteral("failures"), s.failures}});
  QJsonArray lines;
  // Always 32 numbers, zeros included: the place in the array alone says which line is meant.
  for (qint64 n : fig.lineBoards) lines.append(n);
  QJsonArray fifo;
  for (const FifoByPid& f : fig.fifo)
    fifo.append(QJsonObject{{QStringLiteral("pid"), Pid(f.pid)},
                            {QStringLiteral("checked"), f.checked},
                            {QStringLiteral("warned"), f.warned}});
  QJsonArray failures;
  // A run without a serial gets null, which sets it apart from one with an empty text.
  for (const RunSummary& r : fig.failures)
    failures.append(
        QJsonObject{{QStringLiteral("id"), r.id},
                    {QStringLiteral("started"), r.started},
                    {QStringLiteral("station"), r.station},
                    {QStringLiteral("serial"), r.hasSerial ? QJsonValue(r.serial) : QJsonValue()},
                    {QStringLiteral("pid"), Pid(r.uutPid)}});
  QJsonArray pids;
  for (qint64 p : fig.pids) pids.append(PidText(p));
  // The filter as applied, defaults included: a query that named no days shows 7 here. Conditions
  // that are not set are null.
  QJsonObject applied{
      {QStringLiteral("days"), filter.days},
      {QStringLiteral("station"), filter.station ? QJsonValue(*filter.station) : QJsonValue()},
      {QStringLiteral("pid"), filter.uutPid ? Pid(*filter.uutPid) : QJsonValue()},
      {QStringLiteral("operator"),
       filter.operatorName ? QJsonValue(*filter.operatorName) : QJsonValue()},
      {QStringLiteral("simulated"),
       filter.simulated == SimulatedRuns::Include   ? QStringLiteral("include")
       : filter.simulated == SimulatedRuns::Exclude ? QStringLiteral("exclude")
                                                    : QStringLiteral("only")}};
  // `unknown` is not among the keys: the caller has to look at it and decide what the answer
  // becomes.
  return {{QStringLiteral("today"), fig.today.toString(Qt::ISODate)},
          {QStringLiteral("since"), fig.since},
          {QStringLiteral("filter"), applied},
          {QStringLiteral("stations"), stations},
          {QStringLiteral("operators"), operators},
          {QStringLiteral("days"), days},
          {QStringLiteral("pareto"), pareto},
          {QStringLiteral("lines"), lines},
          {QStringLiteral("linesFrom"), QStringLiteral("diagnosis's findings of the failed runs")},
          {QStringLiteral("fifo"), fifo},
          {QStringLiteral("noStreamListed"), fig.noStreamListed},
          {QStringLiteral("failures"), failures},
          {QStringLiteral("stationNames"), QJsonArray::fromStringList(fig.stationNames)},
          {QStringLiteral("pids"), pids}};
}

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

namespace {

// Runs `sql`, which ends in the filter's conditions followed by `tail`; every
// value bound. The conditions always hold the first day, so `tail` may go on
// with " AND ...".
bool Query(QSqlQuery& q, const QString& head, const FilterSql& where, const QString& tail,
           const QVariantList& extra = {}) {
  q.setForwardOnly(true);
  if (!q.prepare(head + where.where + tail)) return false;
  for (const QVariant& v : where.values) q.addBindValue(v);
  for (const QVariant& v : extra) q.addBindValue(v);
  return q.exec();
}

QString DayStart(const QDate& day) { return RecordTime(QDateTime(day, QTime(0, 0), Qt::UTC)); }

RecordFilter RunsOf(const DashboardFilter& f, const QDate& firstDay) {
  RecordFilter r;
  r.since = DayStart(firstDay);
  r.station = f.station;
  r.uutPid = f.uutPid;
  if (f.simulated != SimulatedRuns::Include) r.simulated = f.simulated == SimulatedRuns::Only;
  return r;
}

// Whether a run of the span is one the filter lets through (the filter's
// conditions other than its days, as RunsOf puts them to the database).
bool Passes(const DashboardFilter& f, const QString& station, qint64 pid, bool simulated) {
  if (f.station && *f.station != station) return false;
  if (f.uutPid && *f.uutPid != pid) return false;
  return f.simulated == SimulatedRuns::Include || simulated == (f.simulated == SimulatedRuns::Only);
}

QJsonValue Pid(qint64 pid) { return pid < 0 ? QJsonValue() : QJsonValue(PidText(pid)); }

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
  const QDate firstDay = today.addDays(1 - filter.days);
  fig.since = DayStart(firstDay);
  const RecordFilter runs = RunsOf(filter, firstDay);
  const FilterSql where = FilterConditions(runs);
  QSqlDatabase& db = store.Database();
  auto failed = [&](const QSqlQuery& q) {
    error = q.lastError().text().trimmed();
    if (error.isEmpty()) error = QStringLiteral("the database did not answer");
    // A lost connection is made afresh by the next read.
    store.Close();
    return std::nullopt;
  };

  // Today, per station.
  const RecordFilter todays = RunsOf(filter, today);
  const auto stations = store.Yield(todays, YieldGroup::Station, error);
  if (!stations) return std::nullopt;
  {
    QSqlQuery q(db);
    const FilterSql w = FilterConditions(todays);
    if (!Query(q,
               QStringLiteral("SELECT r.station, r.started_at, r.verdict FROM runs r JOIN"
                              " (SELECT station AS s, MAX(started_at) AS m FROM runs"),
               w,
               QStringLiteral(" GROUP BY station) x ON r.station = x.s AND r.started_at = x.m"
                              " ORDER BY r.station")))
      return failed(q);
    std::map<QString, std::pair<QString, QString>> last;
    while (q.next())
      last.emplace(q.value(0).toString(), std::pair{q.value(1).toString(), q.value(2).toString()});
    for (const YieldRow& y : *stations) {
      StationToday s{y.group, y.runs, y.passes, y.boards, y.firstPasses, {}, {}};
      if (const auto it = last.find(y.group); it != last.end())
        std::tie(s.lastRun, s.lastVerdict) = it->second;
      fig.stations.push_back(std::move(s));
    }
  }

  auto days = store.Yield(runs, YieldGroup::Day, error);
  if (!days) return std::nullopt;
  fig.days = std::move(*days);

  {
    QSqlQuery q(db);
    if (!Query(
            q,
            QStringLiteral("SELECT s.step, COUNT(*) FROM runs JOIN steps s ON s.run_id = runs.id"),
            where,
            QStringLiteral(" AND s.failed = 1 GROUP BY s.step ORDER BY COUNT(*) DESC, s.step")))
      return failed(q);
    while (q.next()) fig.pareto.push_back({q.value(0).toString(), q.value(1).toLongLong()});
  }

  {
    // The diagnosis's findings about lines: a short counts on both its lines. A
    // board is its serial, or its run when it has none; a board that failed on
    // a line twice counts once. Runs recorded before findings were kept have
    // none.
    QSqlQuery q(db);
    if (!Query(q,
               QStringLiteral("SELECT f.line, f.other_line, runs.id, runs.serial FROM runs JOIN"
                              " findings f ON f.run_id = runs.id"),
               where, QStringLiteral(" AND verdict = 'FAIL' AND f.line IS NOT NULL")))
      return failed(q);
    std::array<std::set<QString>, 32> boards;
    while (q.next()) {
      const QString board =
          q.value(3).isNull() ? q.value(2).toString() : QLatin1Char('s') + q.value(3).toString();
      for (const int column : {0, 1}) {
        if (q.value(column).isNull()) continue;
        const int line = q.value(column).toInt();
        if (line >= 0 && line < 32) boards[line].insert(board);
      }
    }
    for (int line = 0; line < 32; ++line)
      fig.lineBoards[line] = static_cast<qint64>(boards[line].size());
  }

  RecordFilter failures = runs;
  failures.verdict = QStringLiteral("FAIL");
  failures.limit = LatestFailuresShown;
  auto latest = store.List(failures, error);
  if (!latest) return std::nullopt;
  fig.failures = std::move(*latest);

  {
    // One pass over the span, by station, product ID and bench: the choices of
    // the filters (whatever ran in the span, whichever filter is set) and the
    // FIFO checks and warnings of the runs the filter lets through.
    RecordFilter span;
    span.since = fig.since;
    QSqlQuery q(db);
    if (!Query(q,
               QStringLiteral("SELECT station, uut_pid, simulated, COUNT(fifo_warned),"
                              " SUM(CASE WHEN fifo_warned = 1 THEN 1 ELSE 0 END) FROM runs"),
               FilterConditions(span), QStringLiteral(" GROUP BY station, uut_pid, simulated")))
      return failed(q);
    std::set<QString> stationNames;
    std::set<qint64> pids;
    std::map<qint64, FifoByPid> fifo;
    while (q.next()) {
      const QString station = q.value(0).toString();
      const qint64 pid = q.value(1).isNull() ? -1 : q.value(1).toLongLong();
      stationNames.insert(station);
      if (pid >= 0) pids.insert(pid);
      const qint64 checked = q.value(3).toLongLong();
      if (checked == 0 || !Passes(filter, station, pid, q.value(2).toInt() != 0)) continue;
      FifoByPid& f = fifo.try_emplace(pid, FifoByPid{pid, 0, 0}).first->second;
      f.checked += checked;
      f.warned += q.value(4).toLongLong();
    }
    for (const QString& s : stationNames) fig.stationNames.append(s);
    fig.pids.assign(pids.begin(), pids.end());
    for (const auto& [pid, f] : fifo) fig.fifo.push_back(f);
  }

  // A station or product ID without runs in the span may have none at all.
  auto recorded = [&](const QString& sql, const QVariant& value) -> std::optional<bool> {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(sql);
    q.addBindValue(value);
    if (!q.exec()) return failed(q);
    return q.next();
  };
  if (filter.station && !fig.stationNames.contains(*filter.station)) {
    const std::optional<bool> known =
        recorded(QStringLiteral("SELECT 1 FROM runs WHERE station = ? LIMIT 1"), *filter.station);
    if (!known) return std::nullopt;
    if (!*known)
      fig.unknown = QStringLiteral("no run of a station \"%1\" is recorded").arg(*filter.station);
  }
  if (filter.uutPid &&
      std::find(fig.pids.begin(), fig.pids.end(), *filter.uutPid) == fig.pids.end()) {
    const std::optional<bool> known =
        recorded(QStringLiteral("SELECT 1 FROM runs WHERE uut_pid = ? LIMIT 1"), *filter.uutPid);
    if (!known) return std::nullopt;
    if (!*known && fig.unknown.isEmpty())
      fig.unknown =
          QStringLiteral("no run of product ID %1 is recorded").arg(PidText(*filter.uutPid));
  }
  return fig;
}

QJsonObject DashboardJson(const DashboardFigures& fig, const DashboardFilter& filter) {
  QJsonArray stations;
  for (const StationToday& s : fig.stations) {
    QJsonObject o = YieldJson({s.station, s.runs, s.passes, s.boards, s.firstPasses});
    o.insert(QStringLiteral("station"), s.station);
    o.insert(QStringLiteral("lastRun"), s.lastRun);
    o.insert(QStringLiteral("lastVerdict"), s.lastVerdict);
    stations.append(o);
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
  for (qint64 n : fig.lineBoards) lines.append(n);
  QJsonArray fifo;
  for (const FifoByPid& f : fig.fifo)
    fifo.append(QJsonObject{{QStringLiteral("pid"), Pid(f.pid)},
                            {QStringLiteral("checked"), f.checked},
                            {QStringLiteral("warned"), f.warned}});
  QJsonArray failures;
  for (const RunSummary& r : fig.failures)
    failures.append(
        QJsonObject{{QStringLiteral("id"), r.id},
                    {QStringLiteral("started"), r.started},
                    {QStringLiteral("station"), r.station},
                    {QStringLiteral("serial"), r.hasSerial ? QJsonValue(r.serial) : QJsonValue()},
                    {QStringLiteral("pid"), Pid(r.uutPid)}});
  QJsonArray pids;
  for (qint64 p : fig.pids) pids.append(PidText(p));
  QJsonObject applied{
      {QStringLiteral("days"), filter.days},
      {QStringLiteral("station"), filter.station ? QJsonValue(*filter.station) : QJsonValue()},
      {QStringLiteral("pid"), filter.uutPid ? Pid(*filter.uutPid) : QJsonValue()},
      {QStringLiteral("simulated"),
       filter.simulated == SimulatedRuns::Include   ? QStringLiteral("include")
       : filter.simulated == SimulatedRuns::Exclude ? QStringLiteral("exclude")
                                                    : QStringLiteral("only")}};
  return {{QStringLiteral("today"), fig.today.toString(Qt::ISODate)},
          {QStringLiteral("since"), fig.since},
          {QStringLiteral("filter"), applied},
          {QStringLiteral("stations"), stations},
          {QStringLiteral("days"), days},
          {QStringLiteral("pareto"), pareto},
          {QStringLiteral("lines"), lines},
          {QStringLiteral("linesFrom"), QStringLiteral("diagnosis's findings of the failed runs")},
          {QStringLiteral("fifo"), fifo},
          {QStringLiteral("failures"), failures},
          {QStringLiteral("stationNames"), QJsonArray::fromStringList(fig.stationNames)},
          {QStringLiteral("pids"), pids}};
}

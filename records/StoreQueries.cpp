// What the records commands and the station's own upkeep ask of the runs:
// the filters' conditions, list, ids, count and the yield, on SQLite and on
// PostgreSQL. Every condition is a fixed fragment with its value bound.
#include <QSqlError>

#include "records/StoreParts.h"
#include "records/Summaries.h"

using namespace store_parts;

QString store_parts::ListedText(const QList<int>& tests) {
  QStringList parts;
  for (int n : tests) parts.append(QString::number(n));
  return parts.join(QLatin1Char(','));
}

QList<int> store_parts::ListedTests(const QString& text) {
  QList<int> tests;
  if (text.isEmpty()) return tests;
  for (const QString& part : text.split(QLatin1Char(','))) tests.append(part.toInt());
  return tests;
}

QString store_parts::Marks(int count) {
  return count == 0 ? QString() : QStringLiteral("?, ").repeated(count - 1) + QStringLiteral("?");
}

std::vector<YieldRow> store_parts::YieldRows(QSqlQuery& q, YieldGroup by,
                                             const std::function<void()>& row) {
  std::vector<YieldRow> rows;
  while (q.next()) {
    if (row) row();
    YieldRow y;
    const QVariant group = q.value(0);
    if (by == YieldGroup::Pid) {
      // The runs keep no product ID as NULL, the summaries as -1.
      y.group =
          group.isNull() || group.toLongLong() < 0
              ? QStringLiteral("-")
              : QStringLiteral("%1").arg(group.toLongLong(), 4, 16, QLatin1Char('0')).toUpper();
    } else if (by == YieldGroup::Operator && group.toString().isEmpty()) {
      y.group = QStringLiteral("-");  // runs without an operator
    } else {
      y.group = group.toString();
    }
    y.runs = q.value(1).toLongLong();
    y.passes = q.value(2).toLongLong();
    y.boards = q.value(3).toLongLong();
    y.firstPasses = q.value(4).toLongLong();
    rows.push_back(std::move(y));
  }
  return rows;
}

namespace {

// Appends the filter's conditions, each a fixed fragment with its value bound.
struct Where {
  QString sql;
  QVariantList values;
  void Add(const char* fragment) {
    sql += sql.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
    sql += QLatin1String(fragment);
  }
  void Add(const char* fragment, const QVariant& value) {
    Add(fragment);
    values.append(value);
  }
};

Where Conditions(const RecordFilter& f) {
  Where w;
  // Runs, or refused attempts only: never the two together. By the verdict,
  // which the indexes that the yield and the summaries read by hold.
  w.Add(f.refused ? "verdict = 'REFUSED'" : "verdict <> 'REFUSED'");
  if (!f.since.isEmpty()) w.Add("started_at >= ?", f.since);
  if (!f.until.isEmpty()) w.Add("started_at < ?", f.until);
  if (f.serial) w.Add("serial = ?", *f.serial);
  if (!f.verdict.isEmpty()) w.Add("verdict = ?", f.verdict);
  if (f.station) w.Add("station = ?", *f.station);
  if (f.withoutSimulated) w.Add("simulated = ?", 0);
  if (f.uutPid) w.Add("uut_pid = ?", *f.uutPid);
  if (f.simulated) w.Add("simulated = ?", *f.simulated ? 1 : 0);
  if (f.operatorName) {
    // An empty name: the runs without an operator, stored as NULL.
    if (f.operatorName->isEmpty())
      w.Add("operator IS NULL");
    else
      w.Add("operator = ?", *f.operatorName);
  }
  return w;
}

// The columns in `select`, the rows the filter lets through in `order`, at
// most the filter's limit of them.
Where Filtered(const char* select, const RecordFilter& filter, const char* order) {
  Where w = Conditions(filter);
  w.sql = QLatin1String(select) + w.sql + QLatin1String(order);
  if (filter.limit >= 0) {
    w.sql += QStringLiteral(" LIMIT ?");
    w.values.append(filter.limit);
  }
  return w;
}

// `row` runs before each row is read.
template <typename Row>
QStringList FirstColumn(QSqlQuery& q, Row row) {
  QStringList values;
  while ((row(), q.next())) values.append(q.value(0).toString());
  return values;
}

}  // namespace

FilterSql FilterConditions(const RecordFilter& filter) {
  Where w = Conditions(filter);
  return {w.sql, w.values};
}

std::optional<QStringList> RecordStore::OldestIds(int count, QString& error) {
  Watch watch(*this);  // through the last row
  auto q =
      Exec(QStringLiteral("SELECT id FROM runs ORDER BY started_at, id LIMIT ?"), {count}, error);
  if (!q) return std::nullopt;
  return FirstColumn(*q, [this] { KeepAnswering(); });
}

std::optional<qint64> RecordStore::Count(QString& error) {
  Watch watch(*this);  // through the last row
  auto q = Exec(QStringLiteral("SELECT COUNT(*) FROM runs"), {}, error);
  if (!q) return std::nullopt;
  if (!q->next()) {
    Failed(q->lastError(), error);
    return std::nullopt;
  }
  return q->value(0).toLongLong();
}

std::optional<std::vector<RunSummary>> RecordStore::List(const RecordFilter& filter,
                                                         QString& error) {
  Watch watch(*this);  // through the last row
  const Where w = Filtered(
      "SELECT id, started_at, station, serial, uut_pid, verdict, duration_ms, simulated,"
      " operator, single_run, listed_tests, single_test FROM runs",
      filter, " ORDER BY started_at DESC, id DESC");
  auto q = Exec(w.sql, w.values, error);
  if (!q) return std::nullopt;
  std::vector<RunSummary> rows;
  while (q->next()) {
    KeepAnswering();
    RunSummary s;
    s.id = q->value(0).toString();
    s.started = q->value(1).toString();
    s.station = q->value(2).toString();
    s.hasSerial = !q->value(3).isNull();
    s.serial = q->value(3).toString();
    s.uutPid = IntOr(q->value(4), -1);
    s.verdict = q->value(5).toString();
    s.durationMs = q->value(6).toLongLong();
    s.simulated = q->value(7).toInt() != 0;
    s.operatorName = q->value(8).toString();
    s.single = q->value(9).toInt() != 0;
    s.listed = ListedTests(q->value(10).toString());
    s.singleTest = static_cast<int>(IntOr(q->value(11), -1));
    rows.push_back(std::move(s));
  }
  return rows;
}

std::optional<QStringList> RecordStore::IdsStartingWith(const QString& prefix, int max,
                                                        QString& error) {
  Watch watch(*this);  // through the last row
  // Ids are lower-case hex and dashes, so the range of ids with this prefix is
  // [prefix, prefix + '~'): no pattern characters to escape.
  auto q = Exec(QStringLiteral("SELECT id FROM runs WHERE id >= ? AND id < ? ORDER BY id LIMIT ?"),
                {prefix.isEmpty() ? QStringLiteral("!") : prefix.toLower(),
                 prefix.toLower() + QLatin1Char('~'), max},
                error);
  if (!q) return std::nullopt;
  return FirstColumn(*q, [this] { KeepAnswering(); });
}

std::optional<QStringList> RecordStore::Ids(const RecordFilter& filter, QString& error) {
  Watch watch(*this);  // through the last row
  const Where w = Filtered("SELECT id FROM runs", filter, " ORDER BY started_at, id");
  auto q = Exec(w.sql, w.values, error);
  if (!q) return std::nullopt;
  return FirstColumn(*q, [this] { KeepAnswering(); });
}

std::optional<std::vector<YieldRow>> RecordStore::Yield(const RecordFilter& filter, YieldGroup by,
                                                        QString& error) {
  Watch watch(*this);  // through the last row
  // Whole days, no serial, no verdict: the per-day summaries have the figures.
  if (const auto days = SummaryFilterOf(filter);
      days && (IsOpen() || Open(error)) && SchemaVersion(db_) >= 8)
    return SummaryYield(*this, *days, static_cast<SummaryGroup>(by), error);
  const Where w = Conditions(filter);
  // The grouping is one of four fixed expressions, never text from outside.
  const QString group = by == YieldGroup::Day        ? QStringLiteral("SUBSTR(started_at, 1, 10)")
                        : by == YieldGroup::Station  ? QStringLiteral("station")
                        : by == YieldGroup::Operator ? QStringLiteral("COALESCE(operator, '')")
                                                     : QStringLiteral("uut_pid");
  // PostgreSQL numbers every board's runs in order, reading them in that order
  // from an index. SQLite keeps each board's runs aside to number them, which
  // costs it more than the rest of the query: it numbers only the runs of the
  // boards tested more than once, and takes their later runs off the runs and
  // passes, which leaves the first runs and first passes.
  const QString sql =
      target_.kind == RecordsTarget::Kind::PostgreSQL
          ? QStringLiteral(
                "WITH f AS (SELECT %1 AS g, verdict,"
                " CASE WHEN serial IS NULL THEN 1"
                " ELSE ROW_NUMBER() OVER (PARTITION BY serial ORDER BY started_at, id) END AS nth"
                " FROM runs%2)"
                " SELECT g, COUNT(*),"
                " SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END),"
                " SUM(CASE WHEN nth = 1 THEN 1 ELSE 0 END),"
                " SUM(CASE WHEN nth = 1 AND verdict = 'PASS' THEN 1 ELSE 0 END)"
                // The runs without a product ID first, as SQLite and the summaries list them.
                " FROM f GROUP BY g ORDER BY g NULLS FIRST")
                .arg(group, w.sql)
          : QStringLiteral(
                "WITH f AS NOT MATERIALIZED (SELECT %1 AS g, serial, started_at, id, verdict"
                " FROM runs%2),"
                " again AS (SELECT serial FROM f WHERE serial IS NOT NULL GROUP BY serial"
                " HAVING COUNT(*) > 1),"
                " later AS (SELECT g, verdict FROM (SELECT g, verdict, ROW_NUMBER() OVER"
                " (PARTITION BY serial ORDER BY started_at, id) AS nth FROM f"
                " WHERE serial IN (SELECT serial FROM again)) w WHERE nth > 1)"
                " SELECT g, SUM(runs), SUM(passes), SUM(runs) - SUM(later),"
                " SUM(passes) - SUM(later_passes) FROM"
                " (SELECT g, 1 AS runs, CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END AS passes,"
                " 0 AS later, 0 AS later_passes FROM f"
                " UNION ALL SELECT g, 0, 0, 1, CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END"
                " FROM later) u GROUP BY g ORDER BY g")
                .arg(group, w.sql);
  auto q = Exec(sql, w.values, error);
  if (!q) return std::nullopt;
  return YieldRows(*q, by, [this] { KeepAnswering(); });
}

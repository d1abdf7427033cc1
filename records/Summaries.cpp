#include "records/Summaries.h"

#include <QDate>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "records/StoreParts.h"

static_assert(static_cast<int>(YieldGroup::Operator) == static_cast<int>(SummaryGroup::Operator));

namespace {

// Text as it is bound: never NULL, which the summaries' keys do not take.
QVariant Txt(const QString& s) { return s.isNull() ? QVariant(QString(QLatin1String(""))) : s; }

// A run's place in the summaries: which of its values a filter may name.
struct Key {
  QString station;
  qint64 pid = -1;
  int simulated = 0;
  QString operatorName;
  auto Tie() const { return std::tie(station, pid, simulated, operatorName); }
  bool operator<(const Key& o) const { return Tie() < o.Tie(); }
};

// One run of a board, as the summaries count it.
struct BoardRun {
  QString id;
  QString started;
  QString day;
  Key key;
  bool pass = false;
  quint32 lines = 0;  // the static lines its findings are about (failed runs only)
};

// Which of the key's values a filter names: station 1, product ID 2, bench 4,
// operator 8.
constexpr int MaskCount = 16;
int MaskOf(const SummaryFilter& f) {
  return (f.station ? 1 : 0) | (f.uutPid ? 2 : 0) | (f.simulated ? 4 : 0) |
         (f.operatorName ? 8 : 0);
}

// The key with what the mask leaves out blanked: two runs' masked keys are
// equal when they agree on what the mask names. Its texts share the key's.
Key Masked(const Key& k, int mask) {
  return {mask & 1 ? k.station : QString(), mask & 2 ? k.pid : -2, mask & 4 ? k.simulated : -1,
          mask & 8 ? k.operatorName : QString()};
}

bool SameMasked(const Key& a, const Key& b, int mask) {
  return (!(mask & 1) || a.station == b.station) && (!(mask & 2) || a.pid == b.pid) &&
         (!(mask & 4) || a.simulated == b.simulated) &&
         (!(mask & 8) || a.operatorName == b.operatorName);
}

struct Bucket {
  int mask;
  int kind;  // 0: runs; 1 + line: boards with a finding about that line
  QString day;
  Key key;
  QString prevDay;  // the board's previous run's day, empty for none
  auto Tie() const { return std::tie(mask, kind, day, key, prevDay); }
  bool operator<(const Bucket& o) const { return Tie() < o.Tie(); }
};
using Deltas = std::map<Bucket, std::pair<qint64, qint64>>;  // boards, passes

// What a board's runs add to the counts of `kinds`, times `sign`. `runs` in
// the order of their start (then id).
void Contribute(const std::vector<BoardRun>& runs, const std::vector<int>& kinds, bool ownBoards,
                int sign, Deltas& deltas) {
  for (int mask = 0; mask < MaskCount; ++mask) {
    for (const int kind : kinds) {
      std::map<Key, QString> lastDay;
      for (const BoardRun& r : runs) {
        if (kind > 0 && !(r.lines & (1u << (kind - 1)))) continue;
        QString& last = lastDay[Masked(r.key, mask)];
        const QString prev = ownBoards ? QString() : last;
        auto& d = deltas[Bucket{mask, kind, r.day, r.key, prev}];
        d.first += sign;
        if (kind == 0 && r.pass) d.second += sign;
        last = r.day;
      }
    }
  }
}

quint32 LinesOf(const RunRecord& r) {
  quint32 lines = 0;
  if (r.verdict != QLatin1String("FAIL")) return 0;
  for (const FindingRecord& f : r.findings) {
    if (f.line < 0) continue;  // stored as none: its other line is not read either
    if (f.line < 32) lines |= 1u << f.line;
    if (f.otherLine >= 0 && f.otherLine < 32) lines |= 1u << f.otherLine;
  }
  return lines;
}

Key KeyOf(const RunRecord& r) {
  return {r.station, r.uutPid < 0 ? -1 : r.uutPid, r.simulated ? 1 : 0, r.operatorName};
}

BoardRun FromRecord(const RunRecord& r) {
  const QString started = RecordTime(r.started);
  return {r.id,      started, started.left(10), KeyOf(r), r.verdict == QLatin1String("PASS"),
          LinesOf(r)};
}

constexpr const char* RunColumnsRead =
    "SELECT id, started_at, station, uut_pid, simulated, operator, verdict FROM runs";

BoardRun ReadRun(const QSqlQuery& q) {
  BoardRun r;
  r.id = q.value(0).toString();
  r.started = q.value(1).toString();
  r.day = r.started.left(10);
  r.key = {q.value(2).toString(), q.value(3).isNull() ? -1 : q.value(3).toLongLong(),
           q.value(4).toInt() != 0 ? 1 : 0, q.value(5).toString()};
  r.pass = q.value(6).toString() == QLatin1String("PASS");
  return r;
}

// SQLite binds at most 32,766 values to a statement: ids go in parts.
constexpr int IdsPerStatement = 500;

// The static lines of the findings of the failed runs among `ids`, by run.
bool ReadLines(RecordStore& store, const QStringList& ids, std::map<QString, quint32>& lines,
               QString& error) {
  for (qsizetype from = 0; from < ids.size(); from += IdsPerStatement) {
    const QStringList part = ids.mid(from, IdsPerStatement);
    auto f =
        store.Exec(QStringLiteral("SELECT f.run_id, f.line, f.other_line FROM findings f"
                                  " JOIN runs r ON r.id = f.run_id WHERE f.run_id IN (%1)"
                                  " AND r.verdict = 'FAIL' AND f.line IS NOT NULL")
                       .arg(QStringLiteral("?, ").repeated(part.size() - 1) + QStringLiteral("?")),
                   QVariantList(part.begin(), part.end()), error);
    if (!f) return false;
    while (f->next()) {
      quint32& l = lines[f->value(0).toString()];
      const qint64 line = f->value(1).toLongLong();
      if (line >= 0 && line < 32) l |= 1u << line;
      if (!f->value(2).isNull()) {
        const qint64 other = f->value(2).toLongLong();
        if (other >= 0 && other < 32) l |= 1u << other;
      }
    }
  }
  return true;
}

// The runs of a board with a serial next to `run` in order (at most `reach`
// on each side; a negative reach: every run), with the lines of their
// findings when `withLines`; `whole` says for each side whether that is all.
struct Window {
  std::vector<BoardRun> before;  // latest first
  std::vector<BoardRun> after;   // earliest first
  bool wholeBefore = false;
  bool wholeAfter = false;
};
std::optional<Window> ReadWindow(RecordStore& store, const QString& serial, const BoardRun& run,
                                 bool withLines, qint64 reach, QString& error) {
  Window w;
  const qint64 limit = reach < 0 ? std::numeric_limits<qint64>::max() / 2 : reach;
  // Both sides in one statement: a round trip less for a server.
  auto q = store.Exec(
      QStringLiteral(
          "SELECT * FROM (SELECT id, started_at, station, uut_pid, simulated, operator, verdict,"
          " 1 AS before_it FROM runs WHERE serial = ? AND verdict <> 'REFUSED'"
          " AND (started_at, id) < (?, ?)"
          " ORDER BY started_at DESC, id DESC LIMIT ?) b UNION ALL"
          " SELECT * FROM (SELECT id, started_at, station, uut_pid, simulated, operator, verdict,"
          " 0 AS before_it FROM runs WHERE serial = ? AND verdict <> 'REFUSED'"
          " AND (started_at, id) > (?, ?)"
          " ORDER BY started_at, id LIMIT ?) a"),
      {serial, run.started, run.id, limit, serial, run.started, run.id, limit}, error);
  if (!q) return std::nullopt;
  while (q->next()) (q->value(7).toInt() == 1 ? w.before : w.after).push_back(ReadRun(*q));
  w.wholeBefore = static_cast<qint64>(w.before.size()) < limit;
  w.wholeAfter = static_cast<qint64>(w.after.size()) < limit;
  if (!withLines || (w.before.empty() && w.after.empty())) return w;
  QStringList ids;
  for (const auto* side : {&w.before, &w.after})
    for (const BoardRun& r : *side) ids.append(r.id);
  std::map<QString, quint32> lines;
  if (!ReadLines(store, ids, lines, error)) return std::nullopt;
  for (auto* side : {&w.before, &w.after})
    for (BoardRun& r : *side)
      if (const auto it = lines.find(r.id); it != lines.end()) r.lines = it->second;
  return w;
}

std::vector<int> KindsOf(quint32 lines) {
  std::vector<int> kinds{0};
  for (int line = 0; line < 32; ++line)
    if (lines & (1u << line)) kinds.push_back(line + 1);
  return kinds;
}

// Whether the window holds, for each choice of what a filter names and each
// count the run is in, the run's previous and next run there, or all the runs
// on that side: all that adding or taking away the run changes.
bool Enough(const Window& w, const BoardRun& run, const std::vector<int>& kinds) {
  for (int mask = 0; mask < MaskCount; ++mask) {
    for (const int kind : kinds) {
      auto found = [&](const std::vector<BoardRun>& side) {
        return std::any_of(side.begin(), side.end(), [&](const BoardRun& r) {
          return (kind == 0 || (r.lines & (1u << (kind - 1)))) && SameMasked(r.key, run.key, mask);
        });
      };
      if ((!w.wholeBefore && !found(w.before)) || (!w.wholeAfter && !found(w.after))) return false;
    }
  }
  return true;
}

// What the run adds to its board's counts: the counts of the runs around it
// (`w`, none for a run without a serial) with it, less those without it.
Deltas Change(const BoardRun& run, const std::vector<int>& kinds, const Window* w) {
  std::vector<BoardRun> with{run};
  if (w) {
    with.assign(w->before.rbegin(), w->before.rend());
    with.push_back(run);
    with.insert(with.end(), w->after.begin(), w->after.end());
  }
  std::vector<BoardRun> without;
  for (const BoardRun& r : with)
    if (r.id != run.id) without.push_back(r);
  Deltas deltas;
  Contribute(with, kinds, !w, 1, deltas);
  Contribute(without, kinds, !w, -1, deltas);
  return deltas;
}

// How far on each side of a run its board's runs are read at first.
constexpr qint64 Reach = 8;

// The change a run makes to its board's counts. A board's runs far from this
// one count the same either way, so only a few next to it are read, unless a
// choice of filter finds its neighbour further away.
std::optional<Deltas> BoardChange(RecordStore& store, const BoardRun& run, bool hasSerial,
                                  const QString& serial, QString& error) {
  const std::vector<int> kinds = KindsOf(run.lines);
  if (!hasSerial) return Change(run, kinds, nullptr);
  auto w = ReadWindow(store, serial, run, kinds.size() > 1, Reach, error);
  if (w && !Enough(*w, run, kinds)) w = ReadWindow(store, serial, run, kinds.size() > 1, -1, error);
  if (!w) return std::nullopt;
  return Change(run, kinds, &*w);
}

// The windows of a batch's runs, read after all of them are stored: a run's
// window leaves out the runs after it in the batch, as though each were
// stored and counted in turn. `later(id)` says whether a run is one of those.
// Reading a few more runs than the board has in the batch leaves `Reach` on
// each side after that.
template <typename Later>
Window WithoutLater(const Window& read, Later later) {
  Window w;
  w.wholeBefore = read.wholeBefore;
  w.wholeAfter = read.wholeAfter;
  for (const BoardRun& r : read.before)
    if (!later(r.id)) w.before.push_back(r);
  for (const BoardRun& r : read.after)
    if (!later(r.id)) w.after.push_back(r);
  return w;
}

bool WriteDeltas(RecordStore& store, const Deltas& deltas, int sign, QString& error) {
  constexpr int Columns = 10;
  constexpr int RowsPerStatement = 2000;
  QVariantList values;
  int rows = 0;
  auto flush = [&] {
    if (rows == 0) return true;
    QStringList marks;
    for (int i = 0; i < rows; ++i) marks.append(QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const bool ok =
        store
            .Exec(QStringLiteral("INSERT INTO summary_firsts (mask, kind, day, station, uut_pid,"
                                 " simulated, operator_name, prev_day, boards, passes) VALUES ") +
                      marks.join(QStringLiteral(", ")) +
                      QStringLiteral(" ON CONFLICT (mask, kind, day, station, uut_pid, simulated,"
                                     " operator_name, prev_day) DO UPDATE SET"
                                     " boards = summary_firsts.boards + excluded.boards,"
                                     " passes = summary_firsts.passes + excluded.passes"),
                  values, error)
            .has_value();
    values.clear();
    rows = 0;
    return ok;
  };
  for (const auto& [b, d] : deltas) {
    if (d.first == 0 && d.second == 0) continue;
    values << b.mask << b.kind << Txt(b.day) << Txt(b.key.station) << b.key.pid << b.key.simulated
           << Txt(b.key.operatorName) << Txt(b.prevDay) << d.first * sign << d.second * sign;
    if (++rows == RowsPerStatement && !flush()) return false;
  }
  static_assert(Columns * RowsPerStatement < 32766, "SQLite's limit of bound values");
  return flush();
}

QVariantList KeyValues(const QString& day, const Key& k) {
  return {Txt(day), Txt(k.station), k.pid, k.simulated, Txt(k.operatorName)};
}

// Rows of `columns` values each (no two with the same key) as
// "head (?, ...), (?, ...) tail", many rows a statement.
bool UpsertRows(RecordStore& store, const QString& head, int columns, const QString& tail,
                const QVariantList& values, QString& error) {
  const qsizetype perStatement = 20000 / columns * columns;
  const QString one =
      QStringLiteral("(") + QStringLiteral("?, ").repeated(columns - 1) + QStringLiteral("?)");
  for (qsizetype from = 0; from < values.size(); from += perStatement) {
    const QVariantList part = values.mid(from, perStatement);
    QStringList marks;
    for (qsizetype i = 0; i < part.size() / columns; ++i) marks.append(one);
    if (!store.Exec(head + marks.join(QStringLiteral(", ")) + tail, part, error)) return false;
  }
  return true;
}

// A day's runs, passes, FIFO checks, warnings and listed runs without a
// streaming test to add (negative to take away) for a key; the latest run's
// start and verdict.
struct RunCounts {
  QString day;
  Key key;
  std::array<qint64, 5> n{};
  QString started;
  QString verdict;
};

bool AddRunCounts(RecordStore& store, const std::vector<RunCounts>& rows, QString& error) {
  QVariantList v;
  for (const RunCounts& row : rows) {
    v.append(KeyValues(row.day, row.key));
    for (const qint64 value : row.n) v << value;
    v << Txt(row.started) << Txt(row.verdict);
  }
  return UpsertRows(
      store,
      QStringLiteral("INSERT INTO summary_runs (day, station, uut_pid, simulated, operator_name,"
                     " runs, passes, fifo_checked, fifo_warned, no_stream_listed, last_started,"
                     " last_verdict) VALUES "),
      12,
      QStringLiteral(
          " ON CONFLICT (day, station, uut_pid, simulated, operator_name) DO UPDATE SET"
          " runs = summary_runs.runs + excluded.runs,"
          " passes = summary_runs.passes + excluded.passes,"
          " fifo_checked = summary_runs.fifo_checked + excluded.fifo_checked,"
          " fifo_warned = summary_runs.fifo_warned + excluded.fifo_warned,"
          " no_stream_listed = summary_runs.no_stream_listed + excluded.no_stream_listed,"
          " last_verdict = CASE WHEN excluded.last_started > summary_runs.last_started"
          " THEN excluded.last_verdict ELSE summary_runs.last_verdict END,"
          " last_started = CASE WHEN excluded.last_started > summary_runs.last_started"
          " THEN excluded.last_started ELSE summary_runs.last_started END"),
      v, error);
}

// Failures of a step on a day, for a key, to add (negative to take away).
struct StepCounts {
  QString day;
  Key key;
  QString step;
  qint64 failures = 0;
};

bool AddStepCounts(RecordStore& store, const std::vector<StepCounts>& rows, QString& error) {
  QVariantList v;
  for (const StepCounts& row : rows)
    v << KeyValues(row.day, row.key) << Txt(row.step) << row.failures;
  return UpsertRows(
      store,
      QStringLiteral("INSERT INTO summary_steps (day, station, uut_pid, simulated, operator_name,"
                     " step, failures) VALUES "),
      7,
      QStringLiteral(" ON CONFLICT (day, station, uut_pid, simulated, operator_name, step)"
                     " DO UPDATE SET failures = summary_steps.failures + excluded.failures"),
      v, error);
}

QString NextDay(const QString& day) {
  return QDate::fromString(day, Qt::ISODate).addDays(1).toString(Qt::ISODate);
}

// The conditions of a query over a summary table, from " WHERE day >= ?" on.
struct Conditions {
  QString sql;
  QVariantList values;
};
Conditions Where(const SummaryFilter& f) {
  Conditions c{QStringLiteral(" WHERE day >= ?"), {Txt(f.sinceDay)}};
  auto add = [&](const char* fragment, const QVariant& v) {
    c.sql += QLatin1String(fragment);
    c.values.append(v);
  };
  if (!f.untilDay.isEmpty()) add(" AND day < ?", f.untilDay);
  if (f.station) add(" AND station = ?", *f.station);
  if (f.uutPid) add(" AND uut_pid = ?", *f.uutPid);
  if (f.simulated) add(" AND simulated = ?", *f.simulated ? 1 : 0);
  // An empty name ('' in the keys): the runs without an operator.
  if (f.operatorName) add(" AND operator_name = ?", Txt(*f.operatorName));
  return c;
}

// The day before which a board's previous run makes a run its first: the
// span's first day, or, for all days, any day at all.
QString FirstBound(const SummaryFilter& f) {
  return f.sinceDay.isEmpty() ? QStringLiteral("0") : f.sinceDay;
}

}  // namespace

std::optional<SummaryFilter> SummaryFilterOf(const RecordFilter& filter) {
  if (filter.serial || !filter.verdict.isEmpty() || filter.refused) return std::nullopt;
  static const QString midnight = QStringLiteral("T00:00:00.000Z");
  SummaryFilter s;
  for (const auto& [bound, day] :
       {std::pair{&filter.since, &s.sinceDay}, std::pair{&filter.until, &s.untilDay}}) {
    if (bound->isEmpty()) continue;
    if (bound->size() != 24 || !bound->endsWith(midnight)) return std::nullopt;
    *day = bound->left(10);
  }
  s.station = filter.station;
  s.uutPid = filter.uutPid;
  s.operatorName = filter.operatorName;
  if (filter.withoutSimulated) {
    if (filter.simulated && *filter.simulated) return std::nullopt;  // nothing at all: rare
    s.simulated = false;
  } else {
    s.simulated = filter.simulated;
  }
  return s;
}

struct SummaryBatch::Counts {
  struct Day {
    qint64 runs = 0, passes = 0, fifoChecked = 0, fifoWarned = 0, noStreamListed = 0;
    QString lastStarted, lastVerdict;
  };
  Deltas firsts;
  std::map<std::pair<QString, Key>, Day> days;
  std::map<std::tuple<QString, Key, QString>, qint64> steps;

  // What the run adds: `deltas` to the first runs, itself to its day's counts.
  void Add(const RunRecord& r, const BoardRun& run, const Deltas& deltas) {
    for (const auto& [bucket, d] : deltas) {
      auto& sum = firsts[bucket];
      sum.first += d.first;
      sum.second += d.second;
    }
    Day& day = days[{run.day, run.key}];
    day.runs += 1;
    day.passes += run.pass;
    day.fifoChecked += r.fifoChecked;
    day.fifoWarned += r.fifoChecked && r.fifoWarned;
    day.noStreamListed += !r.single && r.listed.isEmpty();
    if (run.started > day.lastStarted) {
      day.lastStarted = run.started;
      day.lastVerdict = r.verdict;
    }
    for (const StepRecord& s : r.steps)
      if (s.failed) ++steps[{run.day, run.key, s.step}];
  }
};

SummaryBatch::SummaryBatch() : counts_(std::make_unique<Counts>()) {}
SummaryBatch::~SummaryBatch() = default;

bool SummaryBatch::Add(RecordStore& store, const RunRecord& r, QString& error) {
  if (r.Refused()) return true;  // no run: it adds nothing
  const BoardRun run = FromRecord(r);
  const auto deltas = BoardChange(store, run, r.hasSerial, r.serial, error);
  if (!deltas) return false;
  counts_->Add(r, run, *deltas);
  return true;
}

bool SummaryBatch::AddAll(RecordStore& store, const std::vector<const RunRecord*>& records,
                          QString& error) {
  // The runs that count, by id: their place in the batch.
  std::map<QString, size_t> place;
  std::map<QString, qint64> ofBoard;  // the batch's runs of each serial
  std::vector<BoardRun> runs(records.size());
  std::vector<size_t> withSerial;
  for (size_t i = 0; i < records.size(); ++i) {
    const RunRecord& r = *records[i];
    if (r.Refused()) continue;  // no run: it adds nothing
    runs[i] = FromRecord(r);
    place[r.id] = i;
    if (r.hasSerial) {
      ++ofBoard[r.serial];
      withSerial.push_back(i);
    }
  }
  const auto later = [&](size_t i) {
    return [&place, i](const QString& id) {
      const auto it = place.find(id);
      return it != place.end() && it->second > i;
    };
  };
  // Every run's window in a few statements. PostgreSQL plans one join of the
  // runs with the list of windows (a UNION of a SELECT for each would cost
  // it more to plan than to run); SQLite, which has no LATERAL, plans the
  // UNION at once (and takes 500 SELECTs in one).
  const bool postgres = store.Target().kind == RecordsTarget::Kind::PostgreSQL;
  constexpr size_t WindowsPerStatement = 100;
  std::vector<Window> windows(records.size());
  std::vector<qint64> reach(records.size(), 0);
  for (size_t from = 0; from < withSerial.size(); from += WindowsPerStatement) {
    QStringList parts;
    QVariantList values;
    for (size_t j = from; j < std::min(withSerial.size(), from + WindowsPerStatement); ++j) {
      const size_t i = withSerial[j];
      const RunRecord& r = *records[i];
      reach[i] = Reach + ofBoard[r.serial] - 1;
      if (postgres) {
        parts << QStringLiteral(
            "(CAST(? AS BIGINT), CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT),"
            " CAST(? AS BIGINT))");
        values << static_cast<qint64>(i) << r.serial << runs[i].started << r.id << reach[i];
        continue;
      }
      parts << QStringLiteral(
                   "SELECT * FROM (SELECT id, started_at, station, uut_pid, simulated, operator,"
                   " verdict, CAST(? AS INTEGER) AS which, 1 AS before_it FROM runs"
                   " WHERE serial = ? AND verdict <> 'REFUSED' AND (started_at, id) < (?, ?)"
                   " ORDER BY started_at DESC, id DESC LIMIT ?) b")
            << QStringLiteral(
                   "SELECT * FROM (SELECT id, started_at, station, uut_pid, simulated, operator,"
                   " verdict, CAST(? AS INTEGER) AS which, 0 AS before_it FROM runs"
                   " WHERE serial = ? AND verdict <> 'REFUSED' AND (started_at, id) > (?, ?)"
                   " ORDER BY started_at, id LIMIT ?) a");
      for (int side = 0; side < 2; ++side)
        values << static_cast<qint64>(i) << r.serial << runs[i].started << r.id << reach[i];
    }
    const QString sql =
        postgres ? QStringLiteral(
                       "SELECT w.id, w.started_at, w.station, w.uut_pid, w.simulated, w.operator,"
                       " w.verdict, b.which, w.before_it FROM (VALUES %1)"
                       " AS b(which, serial, started, id, reach) CROSS JOIN LATERAL ("
                       "(SELECT id, started_at, station, uut_pid, simulated, operator, verdict,"
                       " 1 AS before_it FROM runs WHERE serial = b.serial AND verdict <> 'REFUSED'"
                       " AND (started_at, id) < (b.started, b.id)"
                       " ORDER BY started_at DESC, id DESC LIMIT b.reach) UNION ALL"
                       " (SELECT id, started_at, station, uut_pid, simulated, operator, verdict,"
                       " 0 AS before_it FROM runs WHERE serial = b.serial AND verdict <> 'REFUSED'"
                       " AND (started_at, id) > (b.started, b.id)"
                       " ORDER BY started_at, id LIMIT b.reach)) w")
                       .arg(parts.join(QStringLiteral(", ")))
                 : parts.join(QStringLiteral(" UNION ALL "));
    auto q = store.Exec(sql, values, error);
    if (!q) return false;
    while (q->next()) {
      const qint64 i = q->value(7).toLongLong();
      if (i < 0 || i >= static_cast<qint64>(windows.size())) continue;
      Window& w = windows[static_cast<size_t>(i)];
      (q->value(8).toInt() == 1 ? w.before : w.after).push_back(ReadRun(*q));
    }
  }
  // The lines of the failed runs next to a run with lines; a run of the batch
  // has its own.
  QStringList lineIds;
  std::set<QString> asked;
  for (const size_t i : withSerial) {
    Window& w = windows[i];
    const auto newest = [](const BoardRun& a, const BoardRun& b) {
      return std::tie(a.started, a.id) > std::tie(b.started, b.id);
    };
    std::sort(w.before.begin(), w.before.end(), newest);
    std::sort(w.after.begin(), w.after.end(),
              [&](const BoardRun& a, const BoardRun& b) { return newest(b, a); });
    w.wholeBefore = static_cast<qint64>(w.before.size()) < reach[i];
    w.wholeAfter = static_cast<qint64>(w.after.size()) < reach[i];
    if (runs[i].lines == 0) continue;
    for (const auto* side : {&w.before, &w.after})
      for (const BoardRun& r : *side)
        if (!place.count(r.id) && !r.pass && asked.insert(r.id).second) lineIds.append(r.id);
  }
  std::map<QString, quint32> lines;
  if (!ReadLines(store, lineIds, lines, error)) return false;
  for (const size_t i : withSerial) {
    if (runs[i].lines == 0) continue;
    for (auto* side : {&windows[i].before, &windows[i].after})
      for (BoardRun& r : *side) {
        if (const auto own = place.find(r.id); own != place.end())
          r.lines = runs[own->second].lines;
        else if (const auto it = lines.find(r.id); it != lines.end())
          r.lines = it->second;
      }
  }
  // Counted in turn, each run with the runs before it in the batch.
  for (size_t i = 0; i < records.size(); ++i) {
    const RunRecord& r = *records[i];
    if (r.Refused()) continue;
    const BoardRun& run = runs[i];
    const std::vector<int> kinds = KindsOf(run.lines);
    if (!r.hasSerial) {
      counts_->Add(r, run, Change(run, kinds, nullptr));
      continue;
    }
    Window w = WithoutLater(windows[i], later(i));
    if (!Enough(w, run, kinds)) {
      const auto whole = ReadWindow(store, r.serial, run, kinds.size() > 1, -1, error);
      if (!whole) return false;
      w = WithoutLater(*whole, later(i));
    }
    counts_->Add(r, run, Change(run, kinds, &w));
  }
  return true;
}

bool SummaryBatch::Write(RecordStore& store, QString& error) {
  if (!WriteDeltas(store, counts_->firsts, 1, error)) return false;
  std::vector<RunCounts> days;
  for (const auto& [where, d] : counts_->days)
    days.push_back({where.first,
                    where.second,
                    {d.runs, d.passes, d.fifoChecked, d.fifoWarned, d.noStreamListed},
                    d.lastStarted,
                    d.lastVerdict});
  std::vector<StepCounts> steps;
  for (const auto& [where, n] : counts_->steps)
    steps.push_back({std::get<0>(where), std::get<1>(where), std::get<2>(where), n});
  if (!AddRunCounts(store, days, error) || !AddStepCounts(store, steps, error)) return false;
  *counts_ = Counts();
  return true;
}

bool SummarizeStored(RecordStore& store, const RunRecord& r, QString& error) {
  SummaryBatch batch;
  return batch.Add(store, r, error) && batch.Write(store, error);
}

bool SummarizeRemoved(RecordStore& store, const QString& id, QString& error) {
  auto q = store.Exec(QStringLiteral("SELECT id, started_at, station, uut_pid, simulated,"
                                     " operator, verdict, serial, fifo_warned, single_run,"
                                     " listed_tests FROM runs WHERE id = ?"),
                      {id}, error);
  if (!q) return false;
  if (!q->next()) return true;  // not there: nothing to take out
  // A refused attempt was never counted.
  if (q->value(6).toString() == RefusedVerdict) return true;
  BoardRun run = ReadRun(*q);
  const bool hasSerial = !q->value(7).isNull();
  const QString serial = q->value(7).toString();
  const bool fifoChecked = !q->value(8).isNull();
  const bool fifoWarned = fifoChecked && q->value(8).toInt() == 1;
  const bool noStreamListed = q->value(9).toInt() == 0 && q->value(10).toString().isEmpty();
  const QString verdict = q->value(6).toString();
  if (verdict == QLatin1String("FAIL")) {
    auto f = store.Exec(QStringLiteral("SELECT line, other_line FROM findings"
                                       " WHERE run_id = ? AND line IS NOT NULL"),
                        {id}, error);
    if (!f) return false;
    while (f->next()) {
      const qint64 line = f->value(0).toLongLong();
      if (line >= 0 && line < 32) run.lines |= 1u << line;
      if (!f->value(1).isNull() && f->value(1).toLongLong() >= 0 && f->value(1).toLongLong() < 32)
        run.lines |= 1u << f->value(1).toLongLong();
    }
  }
  const auto deltas = BoardChange(store, run, hasSerial, serial, error);
  if (!deltas || !WriteDeltas(store, *deltas, -1, error)) return false;
  if (!AddRunCounts(store,
                    {{run.day,
                      run.key,
                      {-1, run.pass ? -1 : 0, fifoChecked ? -1 : 0, fifoWarned ? -1 : 0,
                       noStreamListed ? -1 : 0},
                      QString(QLatin1String("")),
                      verdict}},
                    error))
    return false;
  // The day's latest run of its kind, now that this one goes.
  auto last = store.Exec(
      QStringLiteral("SELECT started_at, verdict FROM runs WHERE started_at >= ? AND started_at < ?"
                     " AND station = ? AND COALESCE(uut_pid, -1) = ? AND simulated = ?"
                     " AND COALESCE(operator, '') = ? AND id <> ? AND verdict <> 'REFUSED'"
                     " ORDER BY started_at DESC, id DESC LIMIT 1"),
      {run.day, NextDay(run.day), Txt(run.key.station), run.key.pid, run.key.simulated,
       Txt(run.key.operatorName), id},
      error);
  if (!last) return false;
  QVariantList where = KeyValues(run.day, run.key);
  const bool found = last->next();
  if (found) {
    QVariantList v{last->value(0).toString(), last->value(1).toString()};
    v.append(where);
    if (!store.Exec(QStringLiteral("UPDATE summary_runs SET last_started = ?, last_verdict = ?"
                                   " WHERE day = ? AND station = ? AND uut_pid = ?"
                                   " AND simulated = ? AND operator_name = ?"),
                    v, error))
      return false;
  } else if (!store.Exec(QStringLiteral("DELETE FROM summary_runs WHERE day = ? AND station = ?"
                                        " AND uut_pid = ? AND simulated = ? AND operator_name = ?"
                                        " AND runs <= 0"),
                         where, error)) {
    return false;
  }
  auto s =
      store.Exec(QStringLiteral("SELECT step, COUNT(*) FROM steps WHERE run_id = ? AND failed = 1"
                                " GROUP BY step"),
                 {id}, error);
  if (!s) return false;
  std::vector<StepCounts> failed;
  while (s->next())
    failed.push_back({run.day, run.key, s->value(0).toString(), -s->value(1).toLongLong()});
  return AddStepCounts(store, failed, error);
}

std::optional<std::vector<YieldRow>> SummaryYield(RecordStore& store, const SummaryFilter& filter,
                                                  SummaryGroup by, QString& error) {
  // The grouping is one of four fixed columns, never text from outside.
  const QString group = by == SummaryGroup::Day       ? QStringLiteral("day")
                        : by == SummaryGroup::Station ? QStringLiteral("station")
                        : by == SummaryGroup::Pid     ? QStringLiteral("uut_pid")
                                                      : QStringLiteral("operator_name");
  const Conditions c = Where(filter);
  QVariantList values{FirstBound(filter), FirstBound(filter)};
  values.append(c.values);
  values.append(MaskOf(filter));
  auto q = store.Exec(QStringLiteral("SELECT %1, SUM(boards), SUM(passes),"
                                     " SUM(CASE WHEN prev_day < ? THEN boards ELSE 0 END),"
                                     " SUM(CASE WHEN prev_day < ? THEN passes ELSE 0 END)"
                                     " FROM summary_firsts%2 AND mask = ? AND kind = 0"
                                     " GROUP BY %1 HAVING SUM(boards) > 0 ORDER BY %1")
                          .arg(group, c.sql),
                      values, error);
  if (!q) return std::nullopt;
  return store_parts::YieldRows(*q, static_cast<YieldGroup>(by));
}

std::optional<SummaryTotals> SummaryLastRuns(RecordStore& store, const SummaryFilter& filter,
                                             QString& error) {
  const Conditions c = Where(filter);
  auto q = store.Exec(QStringLiteral("SELECT station, last_started, last_verdict, no_stream_listed"
                                     " FROM summary_runs") +
                          c.sql + QStringLiteral(" AND runs > 0"),
                      c.values, error);
  if (!q) return std::nullopt;
  SummaryTotals t;
  std::map<QString, SummaryTotals::Last> last;
  while (q->next()) {
    const QString station = q->value(0).toString();
    SummaryTotals::Last l{station, q->value(1).toString(), q->value(2).toString()};
    auto [it, added] = last.try_emplace(station, l);
    if (!added && l.started > it->second.started) it->second = l;
    t.noStreamListed += q->value(3).toLongLong();
  }
  for (auto& [station, l] : last) t.last.push_back(std::move(l));
  return t;
}

std::optional<std::vector<StepCount>> SummaryFailedSteps(RecordStore& store,
                                                         const SummaryFilter& filter,
                                                         QString& error) {
  const Conditions c = Where(filter);
  auto q = store.Exec(QStringLiteral("SELECT step, SUM(failures) FROM summary_steps") + c.sql +
                          QStringLiteral(" GROUP BY step HAVING SUM(failures) > 0"
                                         " ORDER BY SUM(failures) DESC, step"),
                      c.values, error);
  if (!q) return std::nullopt;
  std::vector<StepCount> steps;
  while (q->next()) steps.push_back({q->value(0).toString(), q->value(1).toLongLong()});
  return steps;
}

std::optional<std::vector<qint64>> SummaryLineBoards(RecordStore& store,
                                                     const SummaryFilter& filter, QString& error) {
  const Conditions c = Where(filter);
  QVariantList values = c.values;
  values << MaskOf(filter) << FirstBound(filter);
  auto q = store.Exec(QStringLiteral("SELECT kind, SUM(boards) FROM summary_firsts") + c.sql +
                          QStringLiteral(" AND mask = ? AND kind > 0 AND prev_day < ?"
                                         " GROUP BY kind"),
                      values, error);
  if (!q) return std::nullopt;
  std::vector<qint64> lines(32, 0);
  while (q->next()) {
    const int kind = q->value(0).toInt();
    if (kind >= 1 && kind <= 32) lines[static_cast<size_t>(kind - 1)] = q->value(1).toLongLong();
  }
  return lines;
}

std::optional<std::vector<SummaryGroupRow>> SummaryGroups(RecordStore& store,
                                                          const SummaryFilter& days,
                                                          QString& error) {
  SummaryFilter span;
  span.sinceDay = days.sinceDay;
  span.untilDay = days.untilDay;
  const Conditions c = Where(span);
  auto q = store.Exec(QStringLiteral("SELECT station, uut_pid, simulated, operator_name,"
                                     " SUM(fifo_checked), SUM(fifo_warned) FROM summary_runs") +
                          c.sql +
                          QStringLiteral(" GROUP BY station, uut_pid, simulated, operator_name"
                                         " HAVING SUM(runs) > 0"),
                      c.values, error);
  if (!q) return std::nullopt;
  std::vector<SummaryGroupRow> rows;
  while (q->next())
    rows.push_back({q->value(0).toString(), q->value(1).toLongLong(), q->value(2).toInt() != 0,
                    q->value(3).toString(), q->value(4).toLongLong(), q->value(5).toLongLong()});
  return rows;
}

bool PruneSummaries(RecordStore& store, const QString& day, QString& error) {
  for (const char* sql :
       {"DELETE FROM summary_runs WHERE day < ?", "DELETE FROM summary_steps WHERE day < ?",
        "DELETE FROM summary_firsts WHERE day < ?"})
    if (!store.Exec(QLatin1String(sql), {day}, error)) return false;
  // WHERE before GROUP BY: SQLite then reads ON CONFLICT as the upsert's.
  if (!store.Exec(
          QStringLiteral("INSERT INTO summary_firsts (mask, kind, day, station, uut_pid, simulated,"
                         " operator_name, prev_day, boards, passes)"
                         " SELECT mask, kind, day, station, uut_pid, simulated, operator_name, '',"
                         " SUM(boards), SUM(passes) FROM summary_firsts"
                         " WHERE prev_day <> '' AND prev_day < ?"
                         " GROUP BY mask, kind, day, station, uut_pid, simulated, operator_name"
                         " ON CONFLICT (mask, kind, day, station, uut_pid, simulated,"
                         " operator_name, prev_day) DO UPDATE SET"
                         " boards = summary_firsts.boards + excluded.boards,"
                         " passes = summary_firsts.passes + excluded.passes"),
          {day}, error))
    return false;
  return store
      .Exec(QStringLiteral("DELETE FROM summary_firsts WHERE prev_day <> '' AND prev_day < ?"),
            {day}, error)
      .has_value();
}

// The line's dashboard over 100,000 seeded runs (20 stations, 100 days, one run
// in ten failing and retested, eight steps a run, every other failure with a
// finding about a line): what the page's figures cost
// for the default seven days and for the longest span a request may ask, read
// directly and as the server answers /api/dashboard; the 90 days from the
// summaries of a million runs (SQLite) and five million (PostgreSQL), which
// BM_DashboardAtScale works out and bulk-inserts. SQLite always; PostgreSQL
// when given a server, whose tables it replaces:
//   TARVEL_BENCH_POSTGRES=postgresql://USER@HOST:PORT/DB dashboard_bench
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <map>
#include <unordered_map>

#include "bench/BenchSupport.h"
#include "records/RecordStore.h"
#include "report/DashboardQueries.h"
#include "report/DashboardServer.h"

namespace {

const QDate Today(2026, 12, 16);
constexpr int Runs = 100000;
constexpr int Days = 100;

// Multi-row INSERTs of `rows` rows of `columns` values each, bound.
class Inserter {
 public:
  // `first`: an inserter whose rows these rows refer to, flushed before them.
  Inserter(QSqlDatabase& db, const char* head, int columns, int rows, Inserter* first = nullptr)
      : db_(db), head_(QLatin1String(head)), columns_(columns), rows_(rows), first_(first) {}
  void Add(QVariantList row) {
    values_.append(row);
    if (values_.size() == columns_ * rows_) Flush();
  }
  void Flush() {
    if (first_) first_->Flush();
    if (values_.isEmpty()) return;
    const int rows = static_cast<int>(values_.size()) / columns_;
    QString one =
        QStringLiteral("(") + QStringLiteral("?, ").repeated(columns_ - 1) + QStringLiteral("?)");
    QStringList all;
    for (int i = 0; i < rows; ++i) all.append(one);
    QSqlQuery q(db_);
    if (!q.prepare(head_ + all.join(QStringLiteral(", "))))
      qFatal("%s", qPrintable(q.lastError().text()));
    for (const QVariant& v : values_) q.addBindValue(v);
    if (!q.exec()) qFatal("seeding: %s", qPrintable(q.lastError().text()));
    values_.clear();
  }

 private:
  QSqlDatabase& db_;
  QString head_;
  int columns_;
  int rows_;
  Inserter* first_;
  QVariantList values_;
};

void Seed(RecordStore& store) {
  QSqlDatabase& db = store.Database();
  QSqlQuery(db).exec(QStringLiteral("BEGIN"));
  Inserter runs(db,
                "INSERT INTO runs (id, station, version, simulated, started_at, ended_at,"
                " duration_ms, single_run, listed_tests, clock_mhz, ref_slot, ref_pid, uut_slot,"
                " uut_pid, serial, verdict, result_log, detail_log, fifo_frames,"
                " fifo_measured_bytes, fifo_warned) VALUES ",
                21, 200);
  Inserter steps(db, "INSERT INTO steps (run_id, position, step, test, failed, lock_up) VALUES ", 6,
                 1000, &runs);
  Inserter findings(db,
                    "INSERT INTO findings (run_id, position, line, kind, side, other_line, test,"
                    " evidence, sentence) VALUES ",
                    9, 500, &runs);
  const QDateTime start(Today.addDays(1 - Days), QTime(0, 0), Qt::UTC);
  const QByteArray detail = qCompress(QByteArray(4100, '\n'));
  const char* names[] = {
      "Basic Config", "Write ABC, Read D", "Write D, Read ABC", "Test 0", "Test 1", "Test 2",
      "Test 3",       "Fast DIO"};
  int serial = 0;
  for (int i = 0; i < Runs; ++i) {
    const QDateTime t0 = start.addMSecs(qint64(i) * Days * 86400000 / Runs);
    const bool fail = i % 10 == 3;
    if (i % 10 != 4) ++serial;  // the run after a failure retests its board
    const QString id = QStringLiteral("%1-0000-4000-8000-000000000000")
                           .arg(static_cast<uint>(i), 8, 16, QLatin1Char('0'));
    QStringList log = {QStringLiteral("Overall: %1").arg(fail ? "FAIL" : "PASS"), QString(),
                       QStringLiteral("Basic Config: PASS"),
                       QStringLiteral("Write ABC, Read D: %1").arg(fail ? "FAIL" : "PASS")};
    const int line = fail && i % 20 == 3 ? i / 20 % 32 : -1;
    if (line >= 0) {
      log << QStringLiteral("Mismatch: 00000000 XOR 00000008 = 00000008")
          << QStringLiteral("Bits that may be stuck low: ") +
                 QStringLiteral("%1").arg(1u << line, 8, 16, QLatin1Char('0')).toUpper();
    }
    log << QStringLiteral("Write D, Read ABC: PASS");
    runs.Add({id,
              QStringLiteral("station-%1").arg(i % 20),
              QStringLiteral("1.0.0"),
              i % 5 == 0 ? 1 : 0,
              RecordTime(t0),
              RecordTime(t0.addMSecs(5200)),
              5200,
              0,
              QStringLiteral("0,1,2,3"),
              1,
              0,
              0x800F,
              1,
              0x800C + i % 4,
              QStringLiteral("TV-%1").arg(serial, 6, 10, QLatin1Char('0')),
              fail ? QStringLiteral("FAIL") : QStringLiteral("PASS"),
              log.join(QStringLiteral("\r\n")),
              detail,
              fail ? QVariant(QMetaType::fromType<qint64>()) : QVariant(279),
              fail ? QVariant(QMetaType::fromType<qint64>()) : QVariant(131072),
              fail ? QVariant(QMetaType::fromType<qint64>()) : QVariant(i % 97 == 0 ? 1 : 0)});
    const int count = fail ? 3 : 8;
    for (int s = 0; s < count; ++s)
      steps.Add({id, s, QString::fromLatin1(names[s]),
                 s >= 3 && s <= 6 ? QVariant(s - 3) : QVariant(QMetaType::fromType<qint64>()),
                 fail && s == 1 ? 1 : 0, QVariant(QMetaType::fromType<QString>())});
    // After its run: a full inserter writes the runs before it.
    if (line >= 0)
      findings.Add({id, 0, line, QStringLiteral("stays-low"),
                    QStringLiteral("uut-output|uut-input|reference|cable"),
                    QVariant(QMetaType::fromType<qint64>()),
                    QVariant(QMetaType::fromType<qint64>()),
                    QStringLiteral("in 160 of 320 patterns"),
                    QStringLiteral("Line %1 reads low whatever is driven.").arg(line)});
  }
  runs.Flush();
  steps.Flush();
  findings.Flush();
  if (!QSqlQuery(db).exec(QStringLiteral("COMMIT"))) qFatal("seeding: commit failed");
  // The planner's statistics and the server's map of pages all of whose rows
  // every reader sees, as a server's autovacuum would have them for a table
  // this size (without that map a read from an index alone still visits the
  // table); SQLite as a station leaves it, without statistics.
  if (db.driverName() == QLatin1String("QPSQL"))
    QSqlQuery(db).exec(QStringLiteral("VACUUM ANALYZE"));
}

struct Seeded {
  std::unique_ptr<QTemporaryDir> dir;
  RecordsTarget target;
  std::unique_ptr<RecordStore> store;
  std::unique_ptr<DashboardServer> server;
  qint64 migrationMs = 0;
};

// One seeded database per kind, made on first use and released before the
// application object goes.
Seeded* Database(bool postgres, benchmark::State& state) {
  static std::map<bool, Seeded> seeded;
  if (seeded.empty()) BeforeExit([] { seeded.clear(); });
  if (auto it = seeded.find(postgres); it != seeded.end()) return &it->second;
  Seeded s;
  QString error;
  if (postgres) {
    const QString url = qEnvironmentVariable("TARVEL_BENCH_POSTGRES");
    const std::optional<RecordsTarget> t = ParseRecordsTarget(url, error);
    if (url.isEmpty() || !t) {
      state.SkipWithError("set TARVEL_BENCH_POSTGRES to a server's URL");
      return nullptr;
    }
    s.target = *t;
    RecordStore drop(s.target);
    if (!drop.Open(error)) {
      state.SkipWithError(error.toUtf8().constData());
      return nullptr;
    }
    for (const char* table : {"findings", "steps", "runs", "summary_runs", "summary_firsts",
                              "summary_steps", "schema_version"})
      QSqlQuery(drop.Database())
          .exec(QStringLiteral("DROP TABLE IF EXISTS ") + QLatin1String(table));
  } else {
    s.dir = std::make_unique<QTemporaryDir>();
    s.target.path = s.dir->filePath(QStringLiteral("runs.sqlite"));
  }
  s.store = std::make_unique<RecordStore>(s.target);
  // Seeded as a station of the version before the summaries would, then
  // opened as this one, whose migration builds them.
  if (!s.store->Open(error, true, 7)) {
    state.SkipWithError(error.toUtf8().constData());
    return nullptr;
  }
  Seed(*s.store);
  QElapsedTimer migration;
  migration.start();
  if (!s.store->Open(error)) {
    state.SkipWithError(error.toUtf8().constData());
    return nullptr;
  }
  s.migrationMs = migration.elapsed();
  DashboardSettings settings;
  settings.target = s.target;
  settings.answerWithinMs = 60000;
  settings.today = [] { return Today; };
  s.server = std::make_unique<DashboardServer>(settings);
  return &seeded.emplace(postgres, std::move(s)).first->second;
}

// Args: PostgreSQL (0 or 1), days.
void BM_DashboardFigures(benchmark::State& state) {
  Seeded* s = Database(state.range(0) != 0, state);
  if (!s) return;
  DashboardFilter filter;
  filter.days = static_cast<int>(state.range(1));
  QString error;
  for (auto _ : state) {
    const auto fig = ReadDashboard(*s->store, filter, Today, error);
    if (!fig) {
      state.SkipWithError(error.toUtf8().constData());
      return;
    }
    benchmark::DoNotOptimize(DashboardJson(*fig, filter));
  }
  state.counters["migration_ms"] = static_cast<double>(s->migrationMs);
}
BENCHMARK(BM_DashboardFigures)
    ->ArgsProduct({{0, 1}, {DefaultDashboardDays, MaxDashboardDays}})
    ->ArgNames({"postgres", "days"})
    ->Unit(benchmark::kMillisecond);

// The whole answer to the page's request: parsing, a worker's connection, the
// figures and their JSON.
void BM_DashboardAnswer(benchmark::State& state) {
  Seeded* s = Database(state.range(0) != 0, state);
  if (!s) return;
  const QUrl url(QStringLiteral("/api/dashboard?days=%1&simulated=exclude").arg(state.range(1)));
  for (auto _ : state) {
    const DashboardAnswer a = s->server->Answer("GET", url);
    if (a.status != 200) {
      state.SkipWithError(a.body.constData());
      return;
    }
  }
}
BENCHMARK(BM_DashboardAnswer)
    ->ArgsProduct({{0, 1}, {DefaultDashboardDays, MaxDashboardDays}})
    ->ArgNames({"postgres", "days"})
    ->Unit(benchmark::kMillisecond);

// A line far busier than the seeded runs: the summaries that `runs` runs over
// the 100 days would leave (20 stations, 4 product IDs, real and simulated
// benches, 3 operators a station; one run in ten failing and retested at
// once, every other failure with a finding about a line), worked out here
// run by run as the station counts them and bulk-inserted in place of those
// of the 100,000 seeded runs, which stay for the latest failures. Storing
// millions of runs one by one would take this machine hours; the page reads
// only the summaries and, for the latest failures, an index.
void SeedSummaries(RecordStore& store, qint64 runs) {
  QSqlDatabase& db = store.Database();
  for (const char* table : {"summary_runs", "summary_firsts", "summary_steps"})
    QSqlQuery(db).exec(QStringLiteral("DELETE FROM ") + QLatin1String(table));
  // A run's key in 14 bits: station (5), product ID (2), bench (1), operator
  // of its station (2, of 3); a day in 7 bits, 127 for none.
  struct Key {
    int station, pid, simulated, op;
    quint64 Code(int mask = 15) const {
      return quint64(mask & 1 ? station : 31) | quint64(mask & 2 ? pid : 3) << 5 |
             quint64(mask & 4 ? simulated : 1) << 7 | quint64(mask & 8 ? op : 3) << 8;
    }
  };
  std::unordered_map<quint64, std::array<qint64, 4>> day;  // day, key: runs, passes, fifo, warned
  std::unordered_map<quint64, qint64> failedSteps;
  // mask, kind, day, key, previous day: boards, passes
  std::unordered_map<quint64, std::pair<qint64, qint64>> firsts;
  Key previous{0, 0, 0, 0};
  quint64 previousDay = 127;
  for (qint64 i = 0; i < runs; ++i) {
    const quint64 d = static_cast<quint64>(i * Days / runs);
    const Key k{static_cast<int>(i % 20), static_cast<int>((i / 20) % 4), (i / 80) % 5 == 0 ? 1 : 0,
                static_cast<int>((i / 400) % 3)};
    const bool fail = i % 10 == 3;
    const bool retest = i % 10 == 4;  // the board of the run before
    auto& counts = day[d << 16 | k.Code()];
    counts[0] += 1;
    counts[1] += !fail;
    counts[2] += !fail;
    counts[3] += !fail && i % 97 == 0;
    if (fail) failedSteps[d << 16 | k.Code()] += 1;
    const int line = fail && i % 20 == 3 ? static_cast<int>(i / 20 % 32) : -1;
    for (quint64 m = 0; m < 16; ++m) {
      const bool again = retest && previous.Code(int(m)) == k.Code(int(m));
      const quint64 base = m << 60 | d << 40 | k.Code() << 8;
      auto& f = firsts[base | (again ? previousDay : 127)];
      f.first += 1;
      f.second += !fail;
      if (line >= 0) firsts[base | quint64(line + 1) << 50 | 127].first += 1;
    }
    previous = k;
    previousDay = d;
  }
  const QDate first = Today.addDays(1 - Days);
  auto dayName = [&](quint64 d) {
    return d == 127 ? QString(QLatin1String("")) : first.addDays(qint64(d)).toString(Qt::ISODate);
  };
  auto keyValues = [](quint64 code) {
    const int station = int(code & 31);
    return QVariantList{QStringLiteral("station-%1").arg(station), 0x800C + int(code >> 5 & 3),
                        int(code >> 7 & 1),
                        QStringLiteral("operator-%1").arg(station * 3 + int(code >> 8 & 3))};
  };
  QSqlQuery(db).exec(QStringLiteral("BEGIN"));
  Inserter summaryRuns(db,
                       "INSERT INTO summary_runs (day, station, uut_pid, simulated, operator_name,"
                       " runs, passes, fifo_checked, fifo_warned, no_stream_listed, last_started,"
                       " last_verdict) VALUES ",
                       12, 40);
  for (const auto& [key, n] : day) {
    const QString d = dayName(key >> 16);
    summaryRuns.Add(QVariantList{d} + keyValues(key & 0xFFFF) +
                    QVariantList{n[0], n[1], n[2], n[3], 0, d + QStringLiteral("T23:59:00.000Z"),
                                 QStringLiteral("PASS")});
  }
  summaryRuns.Flush();
  Inserter steps(db,
                 "INSERT INTO summary_steps (day, station, uut_pid, simulated, operator_name, step,"
                 " failures) VALUES ",
                 7, 60);
  for (const auto& [key, n] : failedSteps)
    steps.Add(QVariantList{dayName(key >> 16)} + keyValues(key & 0xFFFF) +
              QVariantList{QStringLiteral("Write ABC, Read D"), n});
  steps.Flush();
  Inserter rows(db,
                "INSERT INTO summary_firsts (mask, kind, day, station, uut_pid, simulated,"
                " operator_name, prev_day, boards, passes) VALUES ",
                10, 50);
  for (const auto& [key, n] : firsts) {
    const quint64 m = key >> 60, kind = key >> 50 & 63, d = key >> 40 & 127;
    // The masked-out values of the key are the run's own: the code holds them all.
    rows.Add(QVariantList{int(m), int(kind), dayName(d)} + keyValues(key >> 8 & 0xFFFF) +
             QVariantList{dayName(key & 127), n.first, n.second});
  }
  rows.Flush();
  if (!QSqlQuery(db).exec(QStringLiteral("COMMIT"))) qFatal("seeding: commit failed");
  if (db.driverName() == QLatin1String("QPSQL"))
    QSqlQuery(db).exec(QStringLiteral("VACUUM ANALYZE"));
}

// Args: PostgreSQL (0 or 1), runs in the span. The 90 days' figures from the
// summaries of that many runs.
void BM_DashboardAtScale(benchmark::State& state) {
  Seeded* s = Database(state.range(0) != 0, state);
  if (!s) return;
  static std::map<std::pair<bool, qint64>, bool> seeded;
  if (!seeded[{state.range(0) != 0, state.range(1)}]) {
    SeedSummaries(*s->store, state.range(1));
    seeded.clear();
    seeded[{state.range(0) != 0, state.range(1)}] = true;
  }
  DashboardFilter filter;
  filter.days = MaxDashboardDays;
  QString error;
  for (auto _ : state) {
    const auto fig = ReadDashboard(*s->store, filter, Today, error);
    if (!fig) {
      state.SkipWithError(error.toUtf8().constData());
      return;
    }
    benchmark::DoNotOptimize(DashboardJson(*fig, filter));
  }
  QSqlQuery rows(s->store->Database());
  rows.exec(QStringLiteral("SELECT COUNT(*) FROM summary_firsts"));
  if (rows.next()) state.counters["summary_rows"] = rows.value(0).toDouble();
}
BENCHMARK(BM_DashboardAtScale)
    ->Args({0, 1000000})
    ->Args({1, 5000000})
    ->ArgNames({"postgres", "runs"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Run records: storing one run's record on SQLite and on PostgreSQL (the
// recorder thread's work), with the per-day summaries kept and without them
// (what storing cost before the summaries), the bytes a listed run's record
// takes, a backlog of 10,000 records forwarded to PostgreSQL, what a run costs
// the window (copying its logs into a record and handing it over), and
// `records list` / `records yield` over 100,000 seeded runs. PostgreSQL
// figures need a server:
//   TARVEL_BENCH_POSTGRES=postgresql://USER@HOST:PORT/DB records_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "app/RunRecording.h"
#include "bench/BenchSupport.h"
#include "log/LogMemo.h"
#include "records/Journal.h"
#include "records/RecordStore.h"
#include "records/RecordText.h"
#include "records/Recorder.h"

namespace {

RunRecord FullRun() {
  RunRecord r;
  r.id = NewRecordId();
  r.station = QStringLiteral("line 1 bench 3");
  r.version = QStringLiteral("1.0.0");
  r.started = QDateTime::currentDateTimeUtc();
  r.ended = r.started.addMSecs(5200);
  r.durationMs = 5200;
  r.listed = {0, 1, 2, 3};
  r.clockMHz = 1;
  r.refSlot = 0;
  r.refPid = 0x800F;
  r.uutSlot = 1;
  r.uutPid = 0x800C;
  r.hasSerial = true;
  r.serial = QStringLiteral("TV-004711");
  r.verdict = QStringLiteral("PASS");
  for (const char* s : {"Basic Config", "Write ABC, Read D", "Write D, Read ABC"})
    r.steps.push_back({QString::fromLatin1(s), -1, false, {}});
  for (int n = 0; n < 4; ++n) r.steps.push_back({QStringLiteral("Test %1").arg(n), n, false, {}});
  r.steps.push_back({QStringLiteral("Fast DIO"), -1, false, {}});
  r.fifoChecked = true;
  r.fifoFrames = 279;
  r.fifoMeasuredBytes = 131072;
  for (int i = 0; i < 60; ++i) r.resultLog.append(QStringLiteral("result line %1: PASS").arg(i));
  // A full run's detail: about 4,100 lines, most of them empty.
  for (int i = 0; i < 4100; ++i)
    r.detailLog.append(i % 64 == 0 ? QStringLiteral("  Frame %1: 0123 4567 89AB CDEF").arg(i)
                                   : QString());
  return r;
}

std::optional<RecordsTarget> Postgres(benchmark::State& state) {
  const QString url = qEnvironmentVariable("TARVEL_BENCH_POSTGRES");
  QString error;
  const std::optional<RecordsTarget> t = ParseRecordsTarget(url, error);
  if (url.isEmpty() || !t) {
    state.SkipWithError("set TARVEL_BENCH_POSTGRES to a server's URL");
    return std::nullopt;
  }
  return t;
}

// Opens `store` for a benchmark; a store that cannot be opened skips it.
bool Opened(RecordStore& store, benchmark::State& state) {
  QString error;
  if (store.Open(error)) return true;
  state.SkipWithError(error.toUtf8().constData());
  return false;
}

// Arg: summaries kept (1) or not (0, as storing was before them).
void Store(benchmark::State& state, const RecordsTarget& target) {
  RecordStore store(target);
  store.KeepSummaries(state.range(0) != 0);
  if (!Opened(store, state)) return;
  QString error;
  RunRecord r = FullRun();
  for (auto _ : state) {
    r.id = NewRecordId();
    if (store.Store(r, error) != RecordStore::StoreResult::Stored) {
      state.SkipWithError(error.toUtf8().constData());
      return;
    }
  }
}

void BM_StoreOneRecordSqlite(benchmark::State& state) {
  QTemporaryDir dir;
  RecordsTarget t;
  t.path = dir.filePath(QStringLiteral("runs.sqlite"));
  Store(state, t);
}
BENCHMARK(BM_StoreOneRecordSqlite)
    ->ArgName("summaries")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_StoreOneRecordPostgres(benchmark::State& state) {
  if (const auto t = Postgres(state)) Store(state, *t);
}
BENCHMARK(BM_StoreOneRecordPostgres)
    ->ArgName("summaries")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The bytes one listed run's record (eight steps, 60 result lines, a full
// detail log) takes in the database, indexes and summaries included: 2,000 of
// them stored, the database's growth divided among them.
constexpr int SizedRecords = 2000;
qint64 DatabaseBytes(RecordStore& store) {
  if (store.Target().kind == RecordsTarget::Kind::SQLite) {
    QSqlQuery q(store.Database());
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    QSqlQuery pages(store.Database());
    pages.exec(
        QStringLiteral("SELECT (SELECT page_count FROM pragma_page_count()) -"
                       " (SELECT freelist_count FROM pragma_freelist_count()),"
                       " (SELECT page_size FROM pragma_page_size())"));
    return pages.next() ? pages.value(0).toLongLong() * pages.value(1).toLongLong() : 0;
  }
  QSqlQuery q(store.Database());
  q.exec(
      QStringLiteral("SELECT SUM(pg_total_relation_size(c.oid)) FROM pg_class c"
                     " JOIN pg_namespace n ON n.oid = c.relnamespace"
                     " WHERE n.nspname = current_schema() AND c.relkind IN ('r', 't', 'm')"));
  return q.next() ? q.value(0).toLongLong() : 0;
}

void RecordBytes(benchmark::State& state, const RecordsTarget& target) {
  RecordStore store(target);
  if (!Opened(store, state)) return;
  QString error;
  RunRecord r = FullRun();
  for (auto _ : state) {
    const qint64 before = DatabaseBytes(store);
    for (int i = 0; i < SizedRecords; ++i) {
      r.id = NewRecordId();
      r.serial = QStringLiteral("TV-%1").arg(i, 6, 10, QLatin1Char('0'));
      if (store.Store(r, error) != RecordStore::StoreResult::Stored) {
        state.SkipWithError(error.toUtf8().constData());
        return;
      }
    }
    if (target.kind == RecordsTarget::Kind::PostgreSQL)
      QSqlQuery(store.Database()).exec(QStringLiteral("VACUUM ANALYZE"));
    state.counters["bytes_per_record"] =
        static_cast<double>(DatabaseBytes(store) - before) / SizedRecords;
  }
}

void BM_RecordBytesSqlite(benchmark::State& state) {
  QTemporaryDir dir;
  RecordsTarget t;
  t.path = dir.filePath(QStringLiteral("runs.sqlite"));
  RecordBytes(state, t);
}
BENCHMARK(BM_RecordBytesSqlite)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RecordBytesPostgres(benchmark::State& state) {
  if (const auto t = Postgres(state)) RecordBytes(state, *t);
}
BENCHMARK(BM_RecordBytesPostgres)->Iterations(1)->Unit(benchmark::kSecond);

// 10,000 records waiting in the journal after an outage, forwarded to the
// server by a starting recorder, in batches. With TARVEL_BENCH_MARK set, the
// file it names is made when forwarding starts (scripts/bench.sh times a
// --repeat run meanwhile).
constexpr int Backlog = 10000;
void BM_ForwardBacklogPostgres(benchmark::State& state) {
  const auto t = Postgres(state);
  if (!t) return;
  QTemporaryDir dir;
  Recorder::Settings settings;
  settings.target = *t;
  settings.journalFolder = dir.filePath(QStringLiteral("journals"));
  settings.closingWait = std::chrono::minutes(10);
  const QString path = JournalPath(settings.journalFolder, DestinationKey(*t));
  QString error, notice;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Journal journal(path, DestinationKey(*t));
      if (!journal.Open(error, notice)) {
        state.SkipWithError(error.toUtf8().constData());
        return;
      }
    }
    {
      // As the journaling thread leaves them, written here a thousand to a commit.
      RecordsTarget file;
      file.path = path;
      RecordStore journal(file);
      journal.KeepSummaries(false);
      std::vector<RunRecord> records;
      for (int i = 0; i < Backlog; ++i) {
        RunRecord r = FullRun();
        r.serial = QStringLiteral("TV-%1").arg(i, 6, 10, QLatin1Char('0'));
        r.started = r.started.addMSecs(i);
        records.push_back(std::move(r));
        if (records.size() == 1000) {
          if (!journal.StoreAll(records, error)) {
            state.SkipWithError(error.toUtf8().constData());
            return;
          }
          records.clear();
        }
      }
    }
    if (const QString mark = qEnvironmentVariable("TARVEL_BENCH_MARK"); !mark.isEmpty())
      QFile(mark).open(QIODevice::WriteOnly);
    state.ResumeTiming();
    Recorder recorder(settings, {});
    recorder.Flush();
    state.counters["left_waiting"] = recorder.Waiting();
  }
}
BENCHMARK(BM_ForwardBacklogPostgres)->Iterations(1)->Unit(benchmark::kSecond);

// What the window spends at the end of a run: the record filled from its two
// logs (a detail log that already holds `range(0)` earlier runs) and handed
// to the recorder, which stores it on its own thread.
void BM_WindowHandsOverARun(benchmark::State& state) {
  QTemporaryDir dir;
  LogMemo result, detail;
  const RunRecord sample = FullRun();
  for (const QString& line : sample.resultLog) result.Append(line);
  for (int64_t run = 0; run < state.range(0); ++run)
    for (const QString& line : sample.detailLog) detail.Append(line);
  StationFacts station{QStringLiteral("bench"), true, {}};
  RunFacts facts;
  facts.started = QDateTime::currentDateTimeUtc();
  facts.detailFrom = detail.LineCount();
  for (const QString& line : sample.detailLog) detail.Append(line);
  Recorder::Settings settings;
  settings.target.path = dir.filePath(QStringLiteral("runs.sqlite"));
  settings.journalFolder = dir.filePath(QStringLiteral("journal"));
  Recorder recorder(settings, {});
  const RunMarks marks;
  for (auto _ : state) {
    recorder.Submit(BuildRunRecord(station, facts, QStringLiteral("PASS"), marks, result, detail));
    state.PauseTiming();
    recorder.Flush();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowHandsOverARun)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

// 100,000 runs of 20 stations over 100 days; a serial is tested again after a
// failure, one run in ten fails.
class Seeded : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    if (store_) return;
    BeforeExit([] {
      store_.reset();
      dir_.reset();
    });
    dir_ = std::make_unique<QTemporaryDir>();
    RecordsTarget t;
    t.path = dir_->filePath(QStringLiteral("runs.sqlite"));
    store_ = std::make_unique<RecordStore>(t);
    QString error;
    // Seeded as a station of the version before the summaries would, then
    // opened as this one, whose migration builds them.
    store_->Open(error, true, 7);
    QSqlDatabase& db = store_->Database();
    QSqlQuery(db).exec(QStringLiteral("BEGIN"));
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO runs (id, station, version, simulated, started_at, ended_at, duration_ms,"
        " single_run, listed_tests, clock_mhz, ref_slot, ref_pid, uut_slot, uut_pid, serial,"
        " verdict, result_log, detail_log) VALUES (?, ?, '1.0.0', 0, ?, ?, 5200, 0, '0,1,2,3', 1,"
        " 0, 32783, 1, ?, ?, ?, ?, ?)"));
    const QDateTime start(QDate(2026, 9, 1), QTime(6, 0), Qt::UTC);
    const QByteArray detail = qCompress(QByteArray(4100, '\n'));
    int serial = 0;
    for (int i = 0; i < 100000; ++i) {
      const QDateTime t0 = start.addSecs(i * 86);
      const bool fail = i % 10 == 3;
      const bool retest = i % 10 == 4;
      if (!retest) ++serial;
      q.addBindValue(NewRecordId());
      q.addBindValue(QStringLiteral("station-%1").arg(i % 20));
      q.addBindValue(RecordTime(t0));
      q.addBindValue(RecordTime(t0.addMSecs(5200)));
      q.addBindValue(0x800C + i % 4);
      q.addBindValue(QStringLiteral("TV-%1").arg(serial, 6, 10, QLatin1Char('0')));
      q.addBindValue(fail ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
      q.addBindValue(QStringLiteral("Overall: PASS"));
      q.addBindValue(detail);
      if (!q.exec()) qFatal("seeding: %s", qPrintable(q.lastError().text()));
    }
    QSqlQuery(db).exec(QStringLiteral("COMMIT"));
    if (!store_->Open(error)) qFatal("migrating: %s", qPrintable(error));
  }
  static std::unique_ptr<QTemporaryDir> dir_;
  static std::unique_ptr<RecordStore> store_;
};
std::unique_ptr<QTemporaryDir> Seeded::dir_;
std::unique_ptr<RecordStore> Seeded::store_;

BENCHMARK_DEFINE_F(Seeded, ListAll)(benchmark::State& state) {
  QString error;
  for (auto _ : state) benchmark::DoNotOptimize(ListTable(*store_->List({}, error)));
}
BENCHMARK_REGISTER_F(Seeded, ListAll)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(Seeded, ListLimit50)(benchmark::State& state) {
  QString error;
  RecordFilter f;
  f.limit = 50;
  for (auto _ : state) benchmark::DoNotOptimize(ListTable(*store_->List(f, error)));
}
BENCHMARK_REGISTER_F(Seeded, ListLimit50)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(Seeded, ListOneSerial)(benchmark::State& state) {
  QString error;
  RecordFilter f;
  f.serial = QStringLiteral("TV-045000");
  for (auto _ : state) benchmark::DoNotOptimize(ListTable(*store_->List(f, error)));
}
BENCHMARK_REGISTER_F(Seeded, ListOneSerial)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(Seeded, Yield)(benchmark::State& state) {
  QString error;
  const YieldGroup by = static_cast<YieldGroup>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(YieldTable(*store_->Yield({}, by, error), by));
}
BENCHMARK_REGISTER_F(Seeded, Yield)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

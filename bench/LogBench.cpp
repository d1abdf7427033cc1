// The logs over a shift: appending a run's detail lines and showing them,
// marking a line, scrolling anywhere and painting, and the memory a run keeps,
// in a log of no lines and in one of a million; and the memory of a detail
// log bounded as the station bounds it, long past its bound. The texts are those a listed
// run of the four streaming tests appends: the run driver's and the Fast DIO
// test's own lines and each reader thread's frame dump, many lines in one text.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTest>
#include <map>
#include <memory>

#include "bench/BenchSupport.h"
#include "log/DetailLogRuns.h"
#include "log/LogMemo.h"

namespace {

// What the detail log gets in one listed run of tests 0 to 3, text by text.
const QStringList& RunDetailTexts() {
  static const QStringList texts = [] {
    QStringList t;
    for (int n = 0; n < 4; ++n) {
      t << "Running Test " + QString::number(n) + ".";
      t << "\r\n-------- Test " + QString::number(n) + " --------";
      QString dump = QStringLiteral("    StreamFrame read 2048 from ") +
                     (n < 2 ? "REFERENCE board" : "board under test") + "\r\n";
      for (int k = 0; k < 1024; ++k) dump += "\r\n";
      t << dump;
    }
    return t;
  }();
  return texts;
}

// What the result log gets in one run, line by line, as the run writes it.
const QStringList& RunResultLines() {
  static const QStringList lines = [] {
    QStringList l = {
        "Overall: ",           "", "Basic Config: ", "", "Slow DIO", "Write ABC, Read D: ",
        "Write D, Read ABC: ", "", "Fast DIO: "};
    for (int n = 0; n < 4; ++n) {
      l << "\r\nTest " + QString::number(n) + " => board under test writes, REFERENCE board reads";
      for (int k = 0; k < 4; ++k) l << "    StreamFrame read 512 from REFERENCE board";
      l << "    All expected data read, breaking out of repeat.";
    }
    l << ""
      << "Checking FIFO sizes..."
      << "FIFO sizes match."
      << "";
    return l;
  }();
  return lines;
}

int RunLines() {
  LogMemo probe;
  for (const QString& text : RunDetailTexts()) probe.Append(text);
  return probe.LineCount();
}

QFont Fixed() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(8);
  return font;
}

void AppendRun(LogMemo& log) {
  for (const QString& text : RunDetailTexts()) log.Append(text);
}

// A shown detail log of at least `lines` lines, made of whole runs.
LogMemo& DetailLogOf(int lines, QSize size = {291, 444}) {
  static std::map<std::pair<int, int>, std::unique_ptr<LogMemo>> logs;
  if (logs.empty()) BeforeExit([] { logs.clear(); });
  auto& log = logs[{lines, size.width()}];
  if (!log) {
    log = std::make_unique<LogMemo>();
    log->setFont(Fixed());
    log->resize(size);
    log->Append(QStringLiteral("Memo1"));
    while (log->LineCount() < lines) AppendRun(*log);
    log->show();
    (void)QTest::qWaitForWindowExposed(log.get());
    QCoreApplication::processEvents();
  }
  return *log;
}

// Resident memory that a shift of runs keeps: each run empties the result log
// and writes its lines, and appends its texts to the detail log. It runs first,
// before other benchmarks leave freed memory behind for it to reuse.
void BM_ResidentMemoryPerRun(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    LogMemo result;
    LogMemo detail;
    for (LogMemo* log : {&result, &detail}) {
      log->setFont(Fixed());
      log->resize(log == &result ? 488 : 291, 444);
      log->show();
    }
    result.setReadOnly(true);
    detail.Append(QStringLiteral("Memo1"));
    QCoreApplication::processEvents();
    // A few runs first, so that the view's working set is in place.
    auto run = [&] {
      result.ClearLines();
      for (const QString& line : RunResultLines()) result.Append(line);
      result.AppendToLine(0, QStringLiteral("PASS"));
      AppendRun(detail);
      QCoreApplication::processEvents();
    };
    for (int k = 0; k < 10; ++k) run();
    const size_t before = ResidentBytes();
    const int linesBefore = detail.LineCount();
    for (int k = 0; k < runs; ++k) run();
    const size_t after = ResidentBytes();
    state.counters["rss_per_run_B"] = static_cast<double>(after - before) / runs;
    state.counters["rss_per_line_B"] =
        static_cast<double>(after - before) / (detail.LineCount() - linesBefore);
    state.counters["store_per_line_B"] =
        static_cast<double>(detail.Store().Bytes()) / detail.LineCount();
  }
}
BENCHMARK(BM_ResidentMemoryPerRun)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A detail log bounded as the station bounds it by default, over a long shift
// of runs: the run after which lines first left, and the store's memory and
// the process's resident memory at twice that run and at the last, with their
// growth per run between the two.
void BM_BoundedLogOverAShift(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    LogMemo detail;
    detail.setFont(Fixed());
    detail.resize(291, 444);
    detail.show();
    detail.SetLineLimit(DefaultDetailLogLines);
    detail.Append(QStringLiteral("Memo1"));
    int boundRun = 0;
    size_t storeThen = 0;
    size_t rssThen = 0;
    for (int k = 1; k <= runs; ++k) {
      AppendRun(detail);
      QCoreApplication::processEvents();
      if (boundRun == 0 && detail.LinesLeft() > 0) boundRun = k;
      if (boundRun > 0 && k == 2 * boundRun) {
        storeThen = detail.Store().Bytes();
        rssThen = ResidentBytes();
      }
    }
    const double after = runs - 2.0 * boundRun;
    state.counters["bound_lines"] = DefaultDetailLogLines;
    state.counters["bound_reached@run"] = boundRun;
    state.counters["store_MB@2x"] = storeThen / 1e6;
    state.counters["store_MB@last"] = detail.Store().Bytes() / 1e6;
    state.counters["store_growth_B_per_run"] =
        (static_cast<double>(detail.Store().Bytes()) - static_cast<double>(storeThen)) / after;
    state.counters["rss_growth_B_per_run"] =
        (static_cast<double>(ResidentBytes()) - static_cast<double>(rssThen)) / after;
  }
}
BENCHMARK(BM_BoundedLogOverAShift)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond);

// Appends a run's detail texts and shows them: the view follows to the new
// last line and paints it.
void BM_AppendRunAndShow(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  LogMemo& log = DetailLogOf(lines);
  for (auto _ : state) {
    if (lines == 0 && log.LineCount() > 100'000) {
      // Stays a young log: emptied now and then, out of the timing.
      state.PauseTiming();
      log.ClearLines();
      log.Append(QStringLiteral("Memo1"));
      QCoreApplication::processEvents();
      state.ResumeTiming();
    }
    AppendRun(log);
    QCoreApplication::processEvents();
    log.viewport()->repaint();
  }
  state.counters["lines_per_run"] = RunLines();
  state.counters["log_lines_at_end"] = log.LineCount();
}
BENCHMARK(BM_AppendRunAndShow)->Arg(0)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Marks lines of a million-line log, a different one each time.
void BM_MarkLine(benchmark::State& state) {
  LogMemo& log = DetailLogOf(static_cast<int>(state.range(0)), {488, 444});
  const int count = log.LineCount();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        log.AppendToLine(i, (i & 1) ? QStringLiteral("FAIL") : QStringLiteral("PASS")));
    i = (i + 7919) % count;
  }
}
BENCHMARK(BM_MarkLine)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// Drags the scroll bar to a place anywhere in the log and paints what is there.
void BM_ScrollAnywhereAndPaint(benchmark::State& state) {
  LogMemo& log = DetailLogOf(static_cast<int>(state.range(0)), {488, 444});
  QScrollBar* bar = log.verticalScrollBar();
  uint32_t seed = 12345;
  for (auto _ : state) {
    seed = seed * 1664525u + 1013904223u;
    bar->setValue(static_cast<int>(seed % static_cast<uint32_t>(bar->maximum() + 1)));
    log.viewport()->repaint();
  }
  log.verticalScrollBar()->setValue(bar->maximum());
}
BENCHMARK(BM_ScrollAnywhereAndPaint)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

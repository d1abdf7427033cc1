// Appending to and marking a log must cost the same in a log of a million
// lines as in an empty one.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "log/LogMemo.h"

namespace {

LogMemo& LogOf(int lines) {
  static std::map<int, std::unique_ptr<LogMemo>> logs;
  auto& log = logs[lines];
  if (!log) {
    log = std::make_unique<LogMemo>();
    log->resize(488, 444);
    for (int i = 0; i < lines; ++i)
      log->Append(QStringLiteral("    StreamFrame read 512 from REFERENCE board"));
  }
  return *log;
}

void BM_Append(benchmark::State& state) {
  LogMemo& log = LogOf(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(log.Append(QStringLiteral("Write ABC, Read D: ")));
}
BENCHMARK(BM_Append)->Arg(0)->Arg(1'000'000);

// Marks lines in the middle of the log, a different one each time, so that no
// line grows long.
void BM_MarkLine(benchmark::State& state) {
  LogMemo& log = LogOf(static_cast<int>(state.range(0)));
  const int middle = log.LineCount() / 2 - 500;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(log.AppendToLine(middle + i, QStringLiteral("PASS")));
    i = (i + 1) % 1000;
  }
}
BENCHMARK(BM_MarkLine)->Arg(1000)->Arg(1'000'000);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

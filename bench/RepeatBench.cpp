// A shift in one process: --repeat runs of the listed sequence of all four
// streaming tests on the simulated bench, each a click after the last ended,
// as the headless station runs them. Resident memory and time per run must
// stay flat: they are reported at runs 10, 100 and the last, with the CPU
// time a run takes (a wait that spins would show there) and the whole cycle
// from one run's end to the next's. A long shift with a small bound on the
// detail log shows that memory stops growing once the bound is reached. And
// one listed run against the floor of the waits it is built of, and what one
// of those waits, a 1 ms sleep, lasts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "app/Headless.h"
#include "app/MainUnit.h"
#include "app/RunRecording.h"
#include "app/Station.h"
#include "bench/BenchSupport.h"
#include "board/Detection.h"
#include "board/DeviceLibrary.h"
#include "log/LogMemo.h"
#include "platform/Timing.h"
#include "sim/SimBench.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Sample {
  size_t rss = 0;
  double runSeconds = 0;
  double cpuSeconds = 0;    // CPU time since the last run ended, waits included
  double cycleSeconds = 0;  // wall time since the last run ended: a whole --repeat cycle
};

// Runs `runs` listed runs of tests 0 to 3 on the simulated bench in one
// process, as `--headless --repeat` does; samples[k] describes run k. With a
// bound, as the station runs them with `--records off --detail-log-lines
// BOUND`; `boundRun`, when given, gets the first run after which lines had left.
std::vector<Sample> RunShift(benchmark::State& state, int runs,
                             std::optional<int> bound = std::nullopt, int* boundRun = nullptr) {
  sim::SetActiveBench(std::make_shared<sim::Bench>(sim::DefaultBench(), RefTag));
  BindDeviceLibrary(SimulatorApi());
  SetSimulatedBench(true);
  StationOptions options;
  options.simulate = true;
  options.headless = true;
  options.sequence = std::vector<int>{0, 1, 2, 3};
  options.repeat = runs;
  options.records.records = "off";
  options.fixtureAlarm = 0;
  if (bound) options.detailLogLines = *bound;

  std::vector<Sample> samples(static_cast<size_t>(runs) + 1);
  double cpu = CpuSeconds();
  auto wall = std::chrono::steady_clock::now();
  // The result logs go nowhere; the benchmark's own report stays on stdout.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  int status = -1;
  {
    TMainForm window;
    std::optional<StationRecording> recording;
    if (bound) recording.emplace(options, window);
    status = RunHeadless(window, options, [&](int run, double seconds) {
      if (boundRun && *boundRun == 0 && window.Memo1->LinesLeft() > 0) *boundRun = run;
      const double now = CpuSeconds();
      const auto wallNow = std::chrono::steady_clock::now();
      samples[static_cast<size_t>(run)] = {ResidentBytes(), seconds, now - cpu,
                                           std::chrono::duration<double>(wallNow - wall).count()};
      cpu = now;
      wall = wallNow;
    });
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(null);
  close(saved);
  if (status != 0) state.SkipWithError("a run did not pass");
  return samples;
}

// The median of `field` over runs first..last.
double Median(const std::vector<Sample>& samples, int first, int last, double Sample::*field) {
  std::vector<double> v;
  for (int k = std::max(1, first); k <= last; ++k)
    v.push_back(samples[static_cast<size_t>(k)].*field);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_RepeatedRuns(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The detail log as the station keeps it by default.
    const std::vector<Sample> samples = RunShift(state, runs, DefaultDetailLogLines);
    // Medians of the ten runs up to each point, so that a slow run of a loaded
    // machine does not stand for the rest.
    for (const int k : {10, 100, runs}) {
      if (k > runs) continue;
      char name[32];
      std::snprintf(name, sizeof name, "rss_MB@%d", k);
      state.counters[name] = samples[static_cast<size_t>(k)].rss / 1e6;
      std::snprintf(name, sizeof name, "run_ms@%d", k);
      state.counters[name] = Median(samples, k - 9, k, &Sample::runSeconds) * 1e3;
      std::snprintf(name, sizeof name, "cpu_ms@%d", k);
      state.counters[name] = Median(samples, k - 9, k, &Sample::cpuSeconds) * 1e3;
      std::snprintf(name, sizeof name, "cycle_ms@%d", k);
      state.counters[name] = Median(samples, k - 9, k, &Sample::cycleSeconds) * 1e3;
    }
    double wall = 0;
    for (int k = 1; k <= runs; ++k) wall += samples[static_cast<size_t>(k)].cycleSeconds;
    state.counters["wall_s"] = wall;
    if (runs > 10)
      state.counters["rss_growth_kB_per_run"] =
          (static_cast<double>(samples[static_cast<size_t>(runs)].rss) -
           static_cast<double>(samples[10].rss)) /
          (runs - 10) / 1e3;
  }
}
BENCHMARK(BM_RepeatedRuns)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

// A long shift whose detail log is bounded at 100,000 lines, some 24 runs:
// resident memory when lines first left, at run 100 and at the last, and how
// much it grew per run from run 100 to the last, long past the bound.
void BM_RepeatedRunsPastTheBound(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  constexpr int kBound = 100'000;
  for (auto _ : state) {
    int boundRun = 0;
    const std::vector<Sample> samples = RunShift(state, runs, kBound, &boundRun);
    state.counters["bound_lines"] = kBound;
    state.counters["bound_reached@run"] = boundRun;
    if (boundRun > 0)
      state.counters["rss_MB@bound"] = samples[static_cast<size_t>(boundRun)].rss / 1e6;
    state.counters["rss_MB@100"] = samples[100].rss / 1e6;
    state.counters["rss_MB@last"] = samples[static_cast<size_t>(runs)].rss / 1e6;
    state.counters["rss_growth_B_per_run_after_100"] =
        (static_cast<double>(samples[static_cast<size_t>(runs)].rss) -
         static_cast<double>(samples[100].rss)) /
        (runs - 100);
    state.counters["run_ms@last"] = Median(samples, runs - 9, runs, &Sample::runSeconds) * 1e3;
  }
}
BENCHMARK(BM_RepeatedRunsPastTheBound)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond);

// The floor of one listed run of the four streaming tests and the FIFO check:
// the waits the run is built of, in milliseconds. Each streaming test gives its
// reader a 1 ms head start and polls its threads at least once after a 1 ms
// sleep; the FIFO check sleeps twice before its count can stand still and once
// in its drain. Nothing of the run can end sooner.
constexpr double kStreamingTests = 4;
constexpr double kFloorMs = kStreamingTests * (1 + 1) + 2 + 1;

// One listed run, from the click until its lines are in the logs, against the
// floor of its waits: the median over many runs, and the ratio of the two.
void BM_ListedRunAgainstItsFloor(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::vector<Sample> samples = RunShift(state, runs);
    // The first runs warm the caches and the logs; they are left out.
    const double median = Median(samples, 11, runs, &Sample::runSeconds) * 1e3;
    state.counters["floor_ms"] = kFloorMs;
    state.counters["median_ms"] = median;
    state.counters["ratio"] = median / kFloorMs;
    state.counters["cpu_ms"] = Median(samples, 11, runs, &Sample::cpuSeconds) * 1e3;
  }
}
BENCHMARK(BM_ListedRunAgainstItsFloor)->Arg(210)->Iterations(1)->Unit(benchmark::kSecond);

// What a 1 ms sleep lasts, median of 2,000: std::this_thread::sleep_for with
// the kernel's default timer slack of 50 us, and platform::Sleep, which the
// station's polls use. Rounds of 100 sleeps of each kind take turns, each
// round on a fresh thread, so that a change of the machine's load falls on both.
void BM_OneMillisecondSleep(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> kinds[2];
    for (int round = 0; round < 20; ++round) {
      for (int kind = 0; kind < 2; ++kind) {
        std::thread([&samples = kinds[kind], kind] {
          if (kind == 0) prctl(PR_SET_TIMERSLACK, 50'000UL);
          for (int i = 0; i < 100; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (kind == 0) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
              platform::Sleep(1);
            }
            samples.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
          }
        }).join();
      }
    }
    for (std::vector<double>& v : kinds)
      std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    state.counters["default_slack_us"] = kinds[0][kinds[0].size() / 2];
    state.counters["station_sleep_us"] = kinds[1][kinds[1].size() / 2];
  }
}
BENCHMARK(BM_OneMillisecondSleep)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

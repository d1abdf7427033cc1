// A shift in one process: --repeat runs of the listed sequence of all four
// streaming tests on the simulated bench, each a click after the last ended,
// as the headless station runs them. Resident memory and time per run must
// stay flat: they are reported at runs 10, 100 and the last, with the CPU
// time a run takes (a wait that spins would show there).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/Headless.h"
#include "app/MainUnit.h"
#include "app/Station.h"
#include "bench/BenchSupport.h"
#include "board/Detection.h"
#include "board/DeviceLibrary.h"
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
  double cpuSeconds = 0;  // CPU time since the last run ended, waits included
};

void BM_RepeatedRuns(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    sim::SetActiveBench(std::make_shared<sim::Bench>(sim::DefaultBench(), RefTag));
    BindDeviceLibrary(SimulatorApi());
    SetSimulatedBench(true);
    StationOptions options;
    options.simulate = true;
    options.headless = true;
    options.sequence = std::vector<int>{0, 1, 2, 3};
    options.repeat = runs;

    std::vector<Sample> samples(static_cast<size_t>(runs) + 1);
    double cpu = CpuSeconds();
    // The result logs go nowhere; the benchmark's own report stays on stdout.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    int status = -1;
    {
      TMainForm window;
      status = RunHeadless(window, options, [&](int run, double seconds) {
        const double now = CpuSeconds();
        samples[static_cast<size_t>(run)] = {ResidentBytes(), seconds, now - cpu};
        cpu = now;
      });
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(null);
    close(saved);
    if (status != 0) state.SkipWithError("a run did not pass");

    // Medians of the ten runs up to each point, so that a slow run of a loaded
    // machine does not stand for the rest.
    auto median = [&](int upTo, double Sample::*field) {
      std::vector<double> v;
      for (int k = std::max(1, upTo - 9); k <= upTo; ++k)
        v.push_back(samples[static_cast<size_t>(k)].*field);
      std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
      return v[v.size() / 2];
    };
    for (const int k : {10, 100, runs}) {
      if (k > runs) continue;
      char name[32];
      std::snprintf(name, sizeof name, "rss_MB@%d", k);
      state.counters[name] = samples[static_cast<size_t>(k)].rss / 1e6;
      std::snprintf(name, sizeof name, "run_ms@%d", k);
      state.counters[name] = median(k, &Sample::runSeconds) * 1e3;
      std::snprintf(name, sizeof name, "cpu_ms@%d", k);
      state.counters[name] = median(k, &Sample::cpuSeconds) * 1e3;
    }
    if (runs > 10)
      state.counters["rss_growth_kB_per_run"] =
          (static_cast<double>(samples[static_cast<size_t>(runs)].rss) -
           static_cast<double>(samples[10].rss)) /
          (runs - 10) / 1e3;
  }
}
BENCHMARK(BM_RepeatedRuns)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

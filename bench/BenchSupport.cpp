/*
 * Runs the registered benchmarks under one offscreen application object, then the cleanups queued
 * through BeforeExit, and reads the process's resident memory.
 */
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <vector>

size_t ResidentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  // The second field counts resident pages: 1000 pages of 4096 bytes give 4096000.
  return fields.size() > 1 ? fields[1].toULongLong() * static_cast<size_t>(sysconf(_SC_PAGESIZE))
                           : 0;
}

namespace {
std::vector<std::function<void()>>& Cleanups() {
  static std::vector<std::function<void()>> cleanups;
  return cleanups;
}
}  // namespace

void BeforeExit(std::function<void()> cleanup) { Cleanups().push_back(std::move(cleanup)); }

// The benchmarks lay out and paint widgets, so they need an application object;
// they run without a display.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Newest first, so a cleanup can still use what was registered earlier; one that calls
  // BeforeExit would invalidate these iterators.
  for (auto it = Cleanups().rbegin(); it != Cleanups().rend(); ++it) (*it)();
  return 0;
}

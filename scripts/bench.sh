#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and prints every figure of the
# README's Benchmarks section in one sitting, with the date and the machine's
# load average at each part: a figure is only as good as the load
# it was measured under.
#
#   scripts/bench.sh              every part
#   scripts/bench.sh dashboard    the line's dashboard alone
#
# The PostgreSQL rows need a server: set TARVEL_BENCH_POSTGRES to its URL
# (tests/records/pg-server.sh starts one); without it those rows are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=1000
# The long shift: a bound of about 24 runs' detail lines, reached early.
longRuns=10000
bound=100000
only=${1:-}
case $only in
  "" | dashboard) ;;
  *) echo "usage: scripts/bench.sh [dashboard]" >&2; exit 2 ;;
esac
targets=(log_bench repeat_bench records_bench dashboard_bench tarvel-station)
[ "$only" = dashboard ] && targets=(dashboard_bench)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_BENCHMARKS=ON \
      -DTARVEL_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build build-bench -j"${BENCH_JOBS:-2}" \
      --target "${targets[@]}" >&2

export QT_QPA_PLATFORM=offscreen
# Headless runs of the station want a runtime folder of their own.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
bench=build-bench/bench
station=build-bench/app/tarvel-station

load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"; }
part() { printf '\n== %s (%s)\n' "$1" "$(load)"; }
# Google Benchmark's table, one column per figure.
gbench() { "$@" --benchmark_counters_tabular=true 2>/dev/null | grep -v '^\*\*\*'; }

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m), $(load)"

if [ -z "$only" ]; then

part "Logs: memory per run, append and show, mark, scroll and paint"
gbench "$bench/log_bench"

part "One listed run of tests 0 to 3 and the FIFO check against the floor of its waits; a 1 ms sleep"
gbench "$bench/repeat_bench" --benchmark_filter='ListedRun|OneMillisecondSleep'

part "A shift: $runs listed runs in one process, each a --repeat cycle"
gbench "$bench/repeat_bench" --benchmark_filter='RepeatedRuns/'

part "A long shift past a small bound: $longRuns listed runs, the detail log bounded at $bound lines"
gbench "$bench/repeat_bench" --benchmark_filter=RepeatedRunsPastTheBound

part "The whole command: --headless --sequence 0,1,2,3 --repeat $runs on the simulated bench"
timing=$(mktemp)
/usr/bin/time -o "$timing" -f "%e s wall, %U s user + %S s system CPU, peak resident %M kB" \
  "$station" --simulate --headless --records off --sequence 0,1,2,3 --repeat "$runs" |
  tail -n 1
cat "$timing"

part "The whole command: --headless --sequence 0,1,2,3 --repeat $longRuns --detail-log-lines $bound"
/usr/bin/time -o "$timing" -f "%e s wall, %U s user + %S s system CPU, peak resident %M kB" \
  "$station" --simulate --headless --records off --sequence 0,1,2,3 --repeat "$longRuns" \
  --detail-log-lines "$bound" | tail -n 1
cat "$timing"
rm -f "$timing"

part "Run records"
gbench "$bench/records_bench"
fi

part "The line's dashboard over 100,000 runs: its figures, and the server's whole answer"
gbench "$bench/dashboard_bench"

printf '\n%s, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(load)"

#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and prints every figure of
# docs/BENCHMARKS.md in one sitting, with the date and the machine's
# load average at each part: a figure is only as good as the load
# it was measured under.
#
#   scripts/bench.sh              every part
#   scripts/bench.sh dashboard    the line's dashboard alone
#   scripts/bench.sh records      run records, a backlog's forwarding and the dashboard
#   scripts/bench.sh backlog      a backlog's forwarding and the --repeat runs beside it alone
#
# BENCH_BUILD names the build folder (default build-bench).
# The PostgreSQL rows need a server: set TARVEL_BENCH_POSTGRES to its URL
# (tests/records/pg-server.sh starts one); without it those rows are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=1000
# The long shift: a bound of about 24 runs' detail lines, reached early.
longRuns=10000
bound=100000
# --repeat runs timed alone and while the backlog is forwarded, each way.
rounds=3
only=${1:-}
case $only in
  "" | dashboard | records | backlog) ;;
  *) echo "usage: scripts/bench.sh [dashboard|records|backlog]" >&2; exit 2 ;;
esac
targets=(log_bench repeat_bench records_bench dashboard_bench tarvel-station)
[ "$only" = dashboard ] && targets=(dashboard_bench)
[ "$only" = records ] && targets=(records_bench dashboard_bench tarvel-station)
[ "$only" = backlog ] && targets=(records_bench tarvel-station)
build=${BENCH_BUILD:-build-bench}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_BENCHMARKS=ON \
      -DTARVEL_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-2}" \
      --target "${targets[@]}" >&2

export QT_QPA_PLATFORM=offscreen
# Headless runs of the station want a runtime folder of their own.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
bench=$build/bench
station=$build/app/tarvel-station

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

fi

if [ -z "$only" ] || [ "$only" = records ]; then
part "Run records: storing one (with the per-day summaries and without, as before them), a listed run's bytes, list and yield"
gbench "$bench/records_bench" --benchmark_filter=-ForwardBacklog
fi

if [ -z "$only" ] || [ "$only" = records ] || [ "$only" = backlog ]; then
part "A backlog of 10,000 records forwarded to PostgreSQL; --sequence 0,1,2,3 --repeat 200 alone ($rounds before it, $rounds after) and while it is forwarded (up to $rounds in a row)"
if [ -n "${TARVEL_BENCH_POSTGRES:-}" ]; then
  repeat=("$station" --simulate --headless --records off --sequence 0,1,2,3 --repeat 200)
  timing=$(mktemp)
  timed() { /usr/bin/time -o "$timing" -f "%e" "${repeat[@]}" >/dev/null; cat "$timing"; }
  # A finished job stays a zombie until waited for, and kill -0 still finds it.
  running() { local s; s=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${s:0:1}" != Z ]; }
  median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
  alone=()
  during=()
  for _ in $(seq "$rounds"); do alone+=("$(timed)"); done
  mark=$(mktemp -u)
  TARVEL_BENCH_MARK=$mark gbench "$bench/records_bench" --benchmark_filter=ForwardBacklog &
  forwarding=$!
  while [ ! -e "$mark" ] && running "$forwarding"; do sleep 0.2; done
  for _ in $(seq "$rounds"); do
    t=$(timed)
    # Only a run that ended before the backlog was all forwarded counts.
    if running "$forwarding"; then during+=("$t"); else break; fi
  done
  wait "$forwarding"
  for _ in $(seq "$rounds"); do alone+=("$(timed)"); done
  echo "--repeat 200 alone: ${alone[*]} s wall, median $(median "${alone[@]}") s"
  if [ "${#during[@]}" -gt 0 ]; then
    echo "--repeat 200 while the backlog is forwarded: ${during[*]} s wall, median $(median "${during[@]}") s"
  else
    echo "--repeat 200 while the backlog is forwarded: none ended before the backlog was forwarded"
  fi
  rm -f "$timing" "$mark"
else
  echo "skipped: set TARVEL_BENCH_POSTGRES"
fi
fi

if [ "$only" = backlog ]; then
  printf '\n%s, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(load)"
  exit 0
fi

part "The line's dashboard over 100,000 runs: its figures, and the server's whole answer; the 90 days from the summaries of 1 million runs (SQLite) and 5 million (PostgreSQL)"
gbench "$bench/dashboard_bench"

printf '\n%s, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(load)"

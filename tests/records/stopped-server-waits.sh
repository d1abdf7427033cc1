#!/usr/bin/env bash
# How long the station waits on a PostgreSQL server that is stopped (SIGSTOP
# to the server and every process it started: its machine's kernel still
# takes connections and data, nothing answers), as the README gives it:
#   - a headless run on a healthy server, then on the stopped one (its end
#     wait), with what it says on stderr;
#   - `records list` on the stopped server;
#   - a series of headless runs whose server is stopped after the first
#     verdict: how long after the stop the station says the server does not
#     answer.
# Usage: stopped-server-waits.sh STATION_EXE
set -euo pipefail
station=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/tarvel-stopped.XXXXXX)
state=$work/pg
server_pids() {
  local main
  main=$(head -n 1 "$(cat "$state/cluster")/data/postmaster.pid")
  echo "$main" $(pgrep -P "$main" || true)
}
cleanup() {
  kill -CONT $(server_pids) 2>/dev/null || true
  "$here/pg-server.sh" teardown "$state" || true
  rm -rf "$work"
}
trap cleanup EXIT
"$here/pg-server.sh" setup "$state"
url=$(cat "$state/url")
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work XDG_DATA_HOME=$work/data
chmod 700 "$work"
run=(--simulate --headless --single 0 --records "$url")

seconds() { date +%s.%N; }
timed() {  # timed LABEL COMMAND...: its time, status and stderr
  local label=$1 start end status=0
  shift
  start=$(seconds)
  "$@" >/dev/null 2>"$work/err" || status=$?
  end=$(seconds)
  printf '%s: %.1f s, status %d\n' "$label" "$(echo "$end - $start" | bc)" "$status"
  sed 's/^/    /' "$work/err"
}

timed "headless run, server answering" "$station" "${run[@]}"
kill -STOP $(server_pids)
timed "headless run, server stopped" "$station" "${run[@]}"
timed "records list, server stopped" "$station" records list --records "$url"
kill -CONT $(server_pids)

# A series of runs: the server stops once the first verdict is printed.
coproc STATION { "$station" --simulate --headless --single 0 --repeat 5000 --records "$url" 2>&1; }
pid=$STATION_PID
stopped=
while IFS= read -r line <&"${STATION[0]}"; do
  if [ -z "$stopped" ] && [[ $line == "Overall: "* ]]; then
    kill -STOP $(server_pids)
    stopped=$(seconds)
  fi
  if [ -n "$stopped" ] && [[ $line == "tarvel-station: records: "* ]]; then
    printf 'series of runs, server stopped after the first verdict: said after %.1f s\n' \
      "$(echo "$(seconds) - $stopped" | bc)"
    echo "    $line"
    break
  fi
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

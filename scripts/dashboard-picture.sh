#!/usr/bin/env bash
# Makes docs/dashboard.png, the README's picture of the line's dashboard, from
# scratch: two stations' runs of the simulated bench in a new SQLite file
# (station st1 tests board TV-2 twice, both pass; station vm tests board TV-1
# with line 3 stuck low), the dashboard serving that file on a free loopback
# port, and headless Chromium's picture of its page over three days (simulated
# runs in: the page leaves them out unless asked).
#
#   scripts/dashboard-picture.sh [BUILD_DIR]    (default build/, with tarvel-station built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
station=$build/app/tarvel-station
[ -x "$station" ] || { echo "dashboard-picture.sh: build $station first" >&2; exit 1; }
command -v chromium >/dev/null || { echo "dashboard-picture.sh: chromium is not installed" >&2; exit 1; }

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work}
db=$work/runs.sqlite

# A failing run exits 1: that is the run wanted, not an error here.
"$station" --simulate --headless --records "$db" --station st1 --serial TV-2 \
  --sequence 0,1,2,3 --repeat 2 >/dev/null
"$station" --simulate tests/e2e/scenarios/stuck-low-line3.json --headless --records "$db" \
  --station vm --serial TV-1 --sequence 0,1,2,3 >/dev/null || [ $? -eq 1 ]

"$station" dashboard --records "$db" --listen 127.0.0.1:0 >"$work/serving" 2>&1 &
server=$!
url=""
for _ in $(seq 300); do
  url=$(sed -n 's|.*serving \(http://[^ ]*/\) from .*|\1|p' "$work/serving")
  [ -n "$url" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$work/serving" >&2; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { echo "dashboard-picture.sh: the dashboard did not start" >&2; exit 1; }

chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --hide-scrollbars \
  --user-data-dir="$work/profile" --window-size=1280,1100 --virtual-time-budget=5000 \
  --screenshot="$PWD/docs/dashboard.png" "${url}?days=3&simulated=include" 2>/dev/null
echo "docs/dashboard.png: the dashboard at ${url}?days=3&simulated=include"

#!/usr/bin/env bash
# Sets up, builds and starts the station on the simulated bench. Arguments go to the station.
# Without a display it says so and runs one listed run of all four tests headless instead.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Checking packages and building the station (the first build takes several minutes)..." >&2
scripts/setup.sh --target tarvel-station
echo "Built. Starting the station on the simulated bench." >&2

# Qt wants a private runtime directory and warns when there is none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime="${TMPDIR:-/tmp}/tarvel-station-runtime-$(id -u)"
  if mkdir -p -m 0700 "$runtime" 2>/dev/null && [ -O "$runtime" ] && [ ! -L "$runtime" ]; then
    chmod 0700 "$runtime"
  else
    runtime="$(mktemp -d)"
  fi
  export XDG_RUNTIME_DIR="$runtime"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/app/tarvel-station --simulate "$@"
fi
echo "No display found: running one listed run of tests 0,1,2,3 headless on the simulated bench." >&2
exec build/app/tarvel-station --simulate --headless --sequence 0,1,2,3 "$@"

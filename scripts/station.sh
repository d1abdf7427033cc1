#!/usr/bin/env bash
# Sets up, builds and starts the station on the simulated bench. Arguments go to the station.
# Without a display it says so and runs one listed run of all four tests headless instead.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Checking packages and building the station (the first build takes several minutes)..." >&2
scripts/setup.sh --target tarvel-station
echo "Built. Starting the station on the simulated bench." >&2

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/app/tarvel-station --simulate "$@"
fi
echo "No display found: running one listed run of tests 0,1,2,3 headless on the simulated bench." >&2
exec build/app/tarvel-station --simulate --headless --sequence 0,1,2,3 "$@"

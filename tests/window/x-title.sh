#!/usr/bin/env bash
# The window in a real X server (Xvfb): the title the window system shows
# (_NET_WM_NAME) while records wait names the station once, and the window
# carries its icon (_NET_WM_ICON).
# usage: x-title.sh STATION
set -euo pipefail
station="$1"
work="$(mktemp -d)"
xvfb=""
window=""
cleanup() {
  set +e
  for pid in $window $xvfb; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# One record waits in the spool: its database lies behind a file where a folder should be.
export XDG_DATA_HOME="$work/data"
touch "$work/blocked"
records="$work/blocked/runs.sqlite"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$station" --simulate --headless --single 0 --records "$records" >/dev/null 2>&1 ||
  fail "the headless run that leaves a record waiting"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

"$station" --simulate --records "$records" >/dev/null 2>&1 &
window=$!
expected="TARVEL Fast Production Test (simulated bench) - 1 record waiting"
id=""
name=""
# A guard against a hang only: the title normally shows within a second.
for _ in $(seq 300); do
  id="$(xwininfo -root -tree 2>/dev/null | grep '("tarvel-station"' | head -1 | awk '{print $1}')" || true
  if [ -n "$id" ]; then
    name="$(xprop -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')"
    [[ "$name" == *waiting* ]] && break
  fi
  sleep 0.1
done
[ -n "$id" ] || fail "no station window"
[ "$name" = "$expected" ] || fail "_NET_WM_NAME is \"$name\", not \"$expected\""
icon="$(xprop -id "$id" _NET_WM_ICON)"
[[ "$icon" == *"Icon ("* ]] || fail "the window has no _NET_WM_ICON"
echo "PASS: _NET_WM_NAME \"$name\", icon set"

#!/usr/bin/env bash
# The station as unpacked from its package into ROOT, run as an operator or a line
# controller runs it: no display, no LD_LIBRARY_PATH, from a folder of its own.
# BUILT_STATION is the program in the build tree, which must find the simulated
# library the same way. EXPECTED is the result log a healthy listed run prints.
# usage: installed-station.sh ROOT VERSION BUILT_STATION LIBRARY_DIR EXPECTED
set -uo pipefail
root=$1 version=$2 built=$3 libdir=$4 expected=$5
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM LD_LIBRARY_PATH PLINTO_SIM_BENCH PLINTO_SIM_REF_TAG

station=$root/usr/bin/tarvel-station
share=$root/usr/share
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
# The runs' records go to a data folder of this test's own.
export XDG_DATA_HOME=$tmp/data

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
present() {
  for f in "$@"; do [ -f "$f" ] || fail "not installed: ${f#"$root"}"; done
}

present "$station" "$root/usr/$libdir/libplinto-sim.so" \
  "$share/man/man1/tarvel-station.1.gz" \
  "$share/applications/tarvel-station.desktop" \
  "$share/applications/tarvel-station-simulated.desktop" \
  "$share/icons/hicolor/scalable/apps/tarvel-station.svg" \
  "$share/doc/tarvel-station/README.md" "$share/doc/tarvel-station/copyright" \
  "$share/doc/tarvel-station/changelog.gz" "$share/doc/tarvel-station/sim/README.md" \
  "$share/tarvel-station/benches/README.md" "$share/tarvel-station/benches/healthy-listed.json"

# The bench's settings file: every key commented out, so that it changes nothing
# until the plant sets it, and only root may write it.
conf=$root/etc/tarvel-station/station.conf
present "$conf"
[ "$(stat -c %a "$conf")" = 644 ] || fail "station.conf has mode $(stat -c %a "$conf"), not 644"
if grep -Evq '^(#.*|\[station\]|)$' "$conf"; then
  fail "station.conf sets a key: $(grep -Ev '^(#.*|\[station\]|)$' "$conf")"
fi

# --version and --help, without a display.
out=$("$station" --version 2>&1) || fail "--version exits $?: $out"
[ "$out" = "tarvel-station $version" ] || fail "--version prints \"$out\", not \"tarvel-station $version\""
"$station" --help >help.txt 2>&1 || fail "--help exits $?: $(cat help.txt)"
head -n 1 help.txt | grep -q '^Usage: tarvel-station ' || fail "--help prints: $(cat help.txt)"

# The manual page has every option --help names, and the sections --help lacks.
zcat "$share/man/man1/tarvel-station.1.gz" | sed 's/\\-/-/g' >manual.txt
for option in $(grep -o -- '--[a-z][a-z-]*' help.txt | sort -u); do
  grep -q -- "$option" manual.txt || fail "the manual page lacks $option"
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS '"EXIT STATUS"' ENVIRONMENT FILES EXAMPLES; do
  grep -q "^\.SH $section" manual.txt || fail "the manual page has no $section section"
done

# Desktop entries: valid, and starting the station and the simulated bench.
for entry in tarvel-station tarvel-station-simulated; do
  desktop-file-validate "$share/applications/$entry.desktop" || fail "$entry.desktop is not valid"
  grep -qx 'Icon=tarvel-station' "$share/applications/$entry.desktop" || fail "$entry.desktop: icon"
done
grep -qx 'Exec=tarvel-station' "$share/applications/tarvel-station.desktop" ||
  fail "tarvel-station.desktop does not start the station"
grep -qx 'Exec=tarvel-station --simulate' "$share/applications/tarvel-station-simulated.desktop" ||
  fail "tarvel-station-simulated.desktop does not start the simulated bench"

# One headless run through the installed simulated library, named as an operator
# names it, on an installed bench: it passes with the healthy bench's result log
# (the streaming threads' lines may interleave, so both logs are compared sorted).
status=0
PLINTO_SIM_BENCH=$share/tarvel-station/benches/healthy-listed.json \
  "$station" --device-library libplinto-sim.so --headless --sequence 0,1,2,3 >run.txt 2>err.txt ||
  status=$?
[ "$status" -eq 0 ] || fail "the installed headless run exits $status: $(cat err.txt)"
head -n 1 run.txt | grep -qx 'Overall: PASS' || fail "the installed run prints: $(head -n 3 run.txt)"
diff <(sort "$expected") <(sort run.txt) >/dev/null || fail "the installed run's log differs:
$(diff "$expected" run.txt | head -n 20)"

# The build tree keeps the installed layout: its program finds the same library by name.
status=0
"$built" --device-library libplinto-sim.so --headless --single 0 >built.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] || fail "the build tree's run on libplinto-sim.so exits $status: $(cat err.txt)"

# Both runs were recorded in the default database, and the records commands read it.
"$station" records list >list.txt 2>err.txt || fail "records list exits $?: $(cat err.txt)"
[ "$(wc -l <list.txt)" -eq 3 ] || fail "records list shows: $(cat list.txt)"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "the installed station works"

#!/usr/bin/env bash
# Builds the station's Debian package from the build tree BUILD into WORK/out with
# CPack, checks its name and control fields, and unpacks it into WORK/root.
# usage: build-package.sh BUILD WORK VERSION
set -euo pipefail
build=$1 work=$2 version=$3

rm -rf "$work"
mkdir -p "$work"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack did not make the package"
  exit 1
fi

deb="$work/out/tarvel-station_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
  echo "FAIL: no $deb; cpack made:"
  ls "$work/out"
  exit 1
fi
echo "made $deb"
dpkg-deb --info "$deb"

failures=0
field() {  # field NAME PATTERN: the control field NAME matches the extended regex PATTERN
  local value
  value=$(dpkg-deb --field "$deb" "$1")
  if ! grep -Eq -- "$2" <<<"$value"; then
    echo "FAIL: control field $1 is \"$value\", expected to match /$2/"
    failures=$((failures + 1))
  fi
}
field Package '^tarvel-station$'
field Version "^${version//./\\.}\$"
field Architecture "^$(dpkg --print-architecture)\$"
field Maintainer '^[^<]+ <[^@>]+@[^>]+>$'
field Section '^electronics$'
field Priority '^optional$'
# Worked out from the binaries, not written by hand.
field Depends 'libc6 \(>= '
field Depends 'libqt6widgets6'
field Depends 'libstdc\+\+6'
field Depends 'libqt6sql6-sqlite'
field Depends 'libqt6network6'
field Recommends 'libqt6sql6-psql'
field Description 'TARVEL'

# The settings file in /etc is a conffile: an upgrade keeps what the plant wrote.
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null || true)
if [ "$conffiles" != /etc/tarvel-station/station.conf ]; then
  echo "FAIL: the conffiles are \"$conffiles\", not /etc/tarvel-station/station.conf"
  failures=$((failures + 1))
fi

dpkg -x "$deb" "$work/root"
[ "$failures" -eq 0 ] || exit 1
echo "unpacked into $work/root"

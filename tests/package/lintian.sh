#!/usr/bin/env bash
# lintian on the package that build-package.sh made in WORK/out: no errors.
# Warnings are printed, not failed on.
# usage: lintian.sh WORK
set -euo pipefail
work=$1
debs=("$work"/out/tarvel-station_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no package in $work/out"; exit 1; }
status=0
lintian --fail-on error --display-info "${debs[0]}" || status=$?
[ "$status" -eq 0 ] || echo "FAIL: lintian reports errors (status $status)"
exit "$status"

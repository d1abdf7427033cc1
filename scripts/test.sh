#!/usr/bin/env bash
# Sets up, builds and runs every test through CTest, without a display. A
# compiler warning fails the build (TARVEL_WERROR, with this machine's gcc).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh -DTARVEL_WERROR=ON
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 600 -j2

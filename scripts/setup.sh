#!/usr/bin/env bash
# Installs what the station needs on Debian 12 (only what is missing) and builds it into build/.
# "--target NAME" first builds only that target; the other arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
if [ "${1:-}" = "--target" ] && [ -n "${2:-}" ]; then
  targets=(--target "$2")
  shift 2
fi

packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev
          libbenchmark-dev xvfb xauth fonts-dejavu-core fonts-liberation2 fontconfig
          dpkg-dev file help2man lintian desktop-file-utils
          libqt6sql6-sqlite libqt6sql6-psql postgresql libqt6svg6 x11-utils
          qt6-websockets-dev chromium poppler-utils openssl python3 mosquitto mosquitto-clients)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build "${targets[@]}" >&2

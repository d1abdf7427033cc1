#!/usr/bin/env bash
# Checks beyond the ordinary test run, for CI and for a developer before a push.
#
#   scripts/check.sh --format     every C++ file of the station's as clang-format 14
#                                 would leave it (.clang-format), none changed
#   scripts/check.sh --sanitize   every CTest test under AddressSanitizer with
#                                 UndefinedBehaviorSanitizer (build-asan/), then
#                                 under ThreadSanitizer (build-tsan/)
#   scripts/check.sh --fuzz [S]   the fuzz targets (clang + libFuzzer, build-fuzz/),
#                                 each run S seconds (default 60) from its corpus
#
# A file clang-format would change, a compiler warning in the sanitizer builds
# (TARVEL_WERROR, with this machine's gcc), any sanitizer report, any crash, hang
# or memory blow-up that a fuzzer finds, and any failing test fails the check.
# ccache is used when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '4,10s/^# \{0,1\}//p' "$0" >&2
  exit 64
}

jobs=${CHECK_JOBS:-2}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# A report stops the program at once with a nonzero status, so the test fails.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=66:detect_leaks=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=67"
export TSAN_OPTIONS="halt_on_error=1:exitcode=68:second_deadlock_stack=1"
export QT_QPA_PLATFORM=offscreen

sanitized() {  # dir, sanitizers
  local dir=$1 sanitize=$2 start=$SECONDS
  echo "== $dir: -fsanitize=$sanitize" >&2
  # Lean: no benchmarks; the package tests leave themselves out of sanitizer builds.
  # A warning fails the build, as in scripts/test.sh.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE="$sanitize" \
        -DTARVEL_BUILD_BENCHMARKS=OFF -DTARVEL_WERROR=ON "${launcher[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" >&2
  ctest --test-dir "$dir" --output-on-failure --timeout 900 -j"$jobs"
  echo "== $dir: passed in $((SECONDS - start)) s" >&2
}

# Installs the Debian packages named that are missing.
need_packages() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# The station's own C++ files: those git tracks, and new ones it does not ignore
# (the build folders are ignored); outside a git checkout, all but build*/.
own_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h'
  else
    find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0
  fi
}

# clang-format 14 (Debian 12's), the version the tree is formatted with: another
# version formats some constructs otherwise.
format() {
  need_packages clang-format-14
  local count
  count=$(own_sources | tr -cd '\0' | wc -c)
  echo "== clang-format-14 --dry-run --Werror: $count files" >&2
  own_sources | xargs -0 clang-format-14 --dry-run --Werror || {
    echo "== clang-format would change the files above: run clang-format -i on them" >&2
    return 1
  }
}

fuzz() {  # seconds per target
  local seconds=$1 dir=build-fuzz start=$SECONDS
  # Debian's clang and libFuzzer, for the fuzz build only: the station needs neither.
  need_packages clang libfuzzer-14-dev
  # Warnings stay warnings here: clang's are not gcc's, which the code is kept
  # clean with (the ordinary and the sanitizer builds fail on them).
  echo "== $dir: libFuzzer, ${seconds} s per target" >&2
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTARVEL_FUZZ=ON "${launcher[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" --target fuzz_targets >&2
  local target corpus work
  for target in bench_file reader_frames command_line settings_file; do
    corpus=fuzz/corpus/$target
    work=$(mktemp -d)
    # New inputs go to a scratch folder; the corpus in the repository stays as it is.
    # A crash, a leak, an input that runs over 10 s or over 1 GB stops the run.
    (cd "$work" && "$OLDPWD/$dir/fuzz/fuzz_$target" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512 -print_final_stats=1 \
        "$work" "$OLDPWD/$corpus") >&2 || {
      echo "== fuzz_$target found a fault; the input is in $work" >&2
      return 1
    }
    rm -rf "$work"
  done
  echo "== $dir: passed in $((SECONDS - start)) s" >&2
}

[ $# -ge 1 ] || usage
case $1 in
  --format)
    format
    ;;
  --sanitize)
    sanitized build-asan address,undefined
    sanitized build-tsan thread
    ;;
  --fuzz)
    fuzz "${2:-60}"
    ;;
  *) usage ;;
esac

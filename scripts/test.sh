#!/usr/bin/env bash
# Fresh Debian 12 to green: installs what is needed, builds, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${KELVARO_BUILD_DIR:-build}
# KELVARO_CMAKE_ARGS: more configure options, e.g. -DKELVARO_SANITIZE=ON.
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARO_BUILD_TESTS=ON ${KELVARO_CMAKE_ARGS:-}
cmake --build "$build" -j "${KELVARO_JOBS:-2}"

export QT_QPA_PLATFORM=offscreen
runtime="$PWD/$build/test-runtime"
mkdir -p "$runtime" && chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
# For a sanitizer build: leaks inside glibc are not this run's business, and
# undefined behaviour shows where it happened.
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --test-dir "$build" --output-on-failure -j "${KELVARO_JOBS:-2}" --timeout 300 </dev/null

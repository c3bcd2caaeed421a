#!/usr/bin/env bash
# Fresh Debian 12 to a running Kelvaro on the simulated board.
# Extra arguments go to kelvaro, for example: scripts/run.sh --board sim:direct-two
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${KELVARO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "${KELVARO_JOBS:-2}" --target kelvaro
exec "$build/main/kelvaro" "$@"

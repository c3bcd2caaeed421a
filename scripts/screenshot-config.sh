#!/usr/bin/env bash
# Makes docs/compare-table.png: the compare window of "Load Configuration..."
# beside the main window on the simulated board, after three settings were
# changed since the save (tests/config/compare_window_shot.cpp). Builds nothing.
#   scripts/screenshot-config.sh [relay|direct] [OUTPUT_PNG]
# Needs xvfb-run and ImageMagick's import (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-relay}
out=${2:-docs/compare-table.png}
bin=${KELVARO_BUILD_DIR:-build}/tests/config/compare_window_shot
source scripts/screenshot-common.sh
shot_prepare screenshot-config "$bin" compare_window_shot "$out"
XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1440x900x24" \
    bash -c '"$1" "$2" & pid=$!; sleep 4; import -window root "$3"; wait "$pid"' _ "$bin" "$mode" "$out"
echo "screenshot-config: wrote $out"

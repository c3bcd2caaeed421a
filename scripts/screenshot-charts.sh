#!/usr/bin/env bash
# Makes docs/charts-window.png: a two-minute run with Auto polling recorded on
# the simulated board (simulated time), then the Charts window beside the main
# window (tests/app/charts_window_shot.cpp). Builds nothing.
#   scripts/screenshot-charts.sh [SIM_OPTIONS] [OUTPUT_PNG] [SCREEN_PNG]
# SIM_OPTIONS is what follows "sim" in --board (default ":relay-two,overvoltage-after=20").
# OUTPUT_PNG is the Charts window alone; SCREEN_PNG (optional) the whole screen.
# Needs xvfb-run and ImageMagick's import (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

options=${1:-:relay-two,overvoltage-after=20}
out=${2:-docs/charts-window.png}
screen=${3:-}
bin=${KELVARO_BUILD_DIR:-build}/tests/app/charts_window_shot
source scripts/screenshot-common.sh
shot_prepare screenshot-charts "$bin" charts_window_shot "$out"
XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1800x1000x24" \
    bash -c '"$1" "$2" "$3" "$4/run.csv" & pid=$!; sleep 3; [ -z "$5" ] || import -window root "$5"; wait "$pid"' \
    _ "$bin" "$options" "$out" "$runtime" "$screen"
echo "screenshot-charts: wrote $out"

#!/usr/bin/env bash
# Makes docs/main-window.png: runs an already-built kelvaro on the simulated
# board under a virtual X server and grabs its window. Builds nothing.
#   scripts/screenshot.sh [KELVARO_BINARY] [OUTPUT_PNG] [-- extra kelvaro arguments]
# SCREEN (default 1024x768x24) sizes the virtual screen; QT_SCALE_FACTOR=2
# with SCREEN=1920x1080x24 shows the window at 200 % on a 1080-line screen.
# FONT_SIZE=16 gives the virtual desktop a 16 point font (as KDE's settings
# do), which the window follows.
# Needs xvfb-run and ImageMagick's import (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-${KELVARO_BUILD_DIR:-build}/main/kelvaro}
out=${2:-docs/main-window.png}
shift $(( $# > 2 ? 2 : $# ))
[ "${1:-}" = "--" ] && shift
extra=("$@")

source scripts/screenshot-common.sh
shot_prepare screenshot "$bin" kelvaro "$out"

desktop=()
if [ -n "${FONT_SIZE:-}" ]; then
    mkdir -p "$runtime/config"
    printf '[General]\nfont=DejaVu Sans,%s,-1,5,50,0,0,0,0,0\n' "$FONT_SIZE" >"$runtime/config/kdeglobals"
    desktop=(XDG_CONFIG_HOME="$runtime/config" XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5)
fi

env "${desktop[@]}" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${SCREEN:-1024x768x24}" \
    bash -c '
        bin=$1; out=$2; shift 2
        "$bin" --board sim "$@" &
        pid=$!
        # The window title starts with the product line; wait until it is mapped and painted.
        for _ in $(seq 1 40); do
            sleep 0.5
            if import -window "QV7731 Battery Pack Application Utility 2.10 - simulated board" "$out" 2>/dev/null; then
                sleep 1
                import -window "QV7731 Battery Pack Application Utility 2.10 - simulated board" "$out"
                kill "$pid"
                wait "$pid" 2>/dev/null || true
                exit 0
            fi
        done
        kill "$pid" 2>/dev/null || true
        echo "screenshot: the kelvaro window did not appear" >&2
        exit 1
    ' _ "$bin" "$out" "${extra[@]}"
echo "screenshot: wrote $out"

#!/usr/bin/env bash
# Hears the main window as a blind user does: runs kelvaro under Xvfb with a
# D-Bus session, the accessibility bus and the Orca screen reader, presses
# the keys given, and prints what Orca said (from its debug log).
#
#   scripts/orca-speech.sh [--record FILE] KEY...
#   e.g. scripts/orca-speech.sh Tab Tab Tab Tab Tab Tab Tab        (into the Configure page)
#        scripts/orca-speech.sh Tab Tab Tab Tab Tab Right sleep:2 Tab   (the Pack page's first list)
#
# KEY is an xdotool key name, or sleep:SECONDS. KELVARO (default
# build/main/kelvaro) and BOARD (default sim:relay-single,quiet) choose what
# runs. Needs xvfb, dbus, at-spi2-core, orca and xdotool (not installed by
# install-deps.sh: no test needs them). Orca is given no speech server to
# reach (one that cannot speak makes it hang after its first words) and logs
# what it would say; the script waits until Orca has caught up with the keys.
set -euo pipefail

app_args=()
if [ "${1:-}" = "--record" ]; then
    app_args=(--record "$2")
    shift 2
fi
kelvaro=${KELVARO:-build/main/kelvaro}
board=${BOARD:-sim:relay-single,quiet}
for tool in Xvfb dbus-daemon orca xdotool; do
    command -v "$tool" >/dev/null || { echo "orca-speech: $tool is not installed" >&2; exit 1; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "orca-speech: at-spi2-core is not installed" >&2; exit 1; }

work=$(mktemp -d)
chmod 700 "$work"
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    # Orca may not end on a plain kill: give each a moment, then insist.
    for _ in $(seq 50); do
        alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work HOME=$work
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 3>"$work/display" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(head -1 "$work/display")
export DISPLAY
dbus-daemon --session --nofork --nopidfile --print-address=1 >"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/bus" ] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)

# Orca first, so it hears the window open (and an announcement at start).
# No speech server: Orca blocks in its first call to one that cannot speak
# (speech-dispatcher without sound) and hears nothing after it; with none to
# reach it logs what it would say and goes on.
SPEECHD_ADDRESS=unix_socket:$work/no-speech-server orca --debug-file="$work/orca.log" >/dev/null 2>&1 &
pids+=($!)
sleep 6
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
    "$kelvaro" --board "$board" "${app_args[@]}" >/dev/null 2>&1 &
pids+=($!)
sleep 4
window=$(xdotool search --name "QV7731 Battery" | head -1)
xdotool windowfocus "$window" 2>/dev/null || true
sleep 1
for key in "$@"; do
    case $key in
        sleep:*) sleep "${key#sleep:}" ;;
        *) xdotool key --clearmodifiers "$key"; sleep 0.8 ;;
    esac
done
# Orca works through its queue of events well after the keys (seconds on a
# busy machine): wait until its log has stopped growing for 3 s (90 s at most).
last=-1
for _ in $(seq 30); do
    size=$(stat -c %s "$work/orca.log" 2>/dev/null || echo 0)
    [ "$size" = "$last" ] && break
    last=$size
    sleep 3
done
grep -a "SPEECH OUTPUT:" "$work/orca.log" | sed -e "s/^.*SPEECH OUTPUT: //" -e "s/{'established': False}$//" || true

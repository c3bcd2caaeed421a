#!/usr/bin/env bash
# Window timings on the simulated board, under a virtual X server:
#   tests/bench/app/window_timings.sh [BUILD_DIR] [RUNS] [PRESSES]
# First paint and mapping of the Kelvaro main window against a bare QDialog of
# the same size, alternating the two RUNS times each in the same session
# (medians and ratios), then press-to-repaint under Auto polling at 1 s on the
# Monitor page in direct-two (median, p90, p99, worst over PRESSES presses).
# Needs a build with -DKELVARO_BUILD_BENCH=ON and xvfb-run.
set -euo pipefail
build=${1:-build-bench}
runs=${2:-30}
presses=${3:-200}
bin=$build/tests/bench/app/bench_window
[ -x "$bin" ] || { echo "window_timings: no $bin (configure with -DKELVARO_BUILD_BENCH=ON)" >&2; exit 1; }
runtime=$(mktemp -d)
out=$(mktemp -d)
trap 'rm -rf "$runtime" "$out"' EXIT
chmod 700 "$runtime"

XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    bin=$1; runs=$2; presses=$3; out=$4
    for i in $(seq 1 "$runs"); do
        "$bin" first-paint bare >>"$out/bare"
        "$bin" first-paint kelvaro relay-single >>"$out/kelvaro"
    done
    "$bin" press direct-two "$presses" >"$out/press"
' _ "$bin" "$runs" "$presses" "$out"

python3 - "$out" <<'PY'
import statistics, sys
out = sys.argv[1]
def values(name, key):
    return [float(l.split("=")[1]) for l in open(f"{out}/{name}") if l.startswith(key + "=")]
def pct(v, p):
    v = sorted(v); return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]
for key in ("paint_ms", "mapped_ms"):
    b, k = statistics.median(values("bare", key)), statistics.median(values("kelvaro", key))
    print(f"{key:10} median: bare dialog {b:7.1f}  kelvaro {k:7.1f}  ratio {k / b:4.2f}")
p = values("press", "press_ms")
print(f"press to repaint, direct-two, Auto 1 s ({len(p)} presses): median {statistics.median(p):.1f} ms, "
      f"p90 {pct(p, 90):.1f}, p99 {pct(p, 99):.1f}, worst {max(p):.1f}, over 100 ms: {sum(x > 100 for x in p)}")
PY

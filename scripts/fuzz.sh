#!/usr/bin/env bash
# Runs every libFuzzer target (or the ones named) for a given time each and
# prints, per target, the executions and the findings (crash, leak, timeout or
# out-of-memory inputs). Exit status 1 when anything was found.
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [-b BUILD_DIR] [TARGET...]
#
# -t: seconds per target (default 60); -j: targets at once (default 3);
# -b: the fuzz build (default build-fuzz), configured with clang-14 and
# -DKELVARO_BUILD_FUZZ=ON and built (the fuzz targets only) when it is not
# there yet. TARGET: e.g. firmware_patch (default: every fuzz_* in the build).
# Each run starts from a copy of tests/fuzz/corpus/TARGET, so the checked-in
# seeds stay as they are; the runs' corpora, logs and findings are kept in
# BUILD_DIR/fuzz-runs/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
jobs=3
build=build-fuzz
while getopts "t:j:b:h" opt; do
    case $opt in
        t) seconds=$OPTARG ;;
        j) jobs=$OPTARG ;;
        b) build=$OPTARG ;;
        *) sed -n '2,15p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
case $seconds$jobs in *[!0-9]*) echo "fuzz.sh: -t and -j take whole numbers" >&2; exit 2 ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKELVARO_BUILD_TESTS=ON -DKELVARO_BUILD_FUZZ=ON >/dev/null
fi
if ! grep -q '^KELVARO_BUILD_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "fuzz.sh: $build is not a fuzz build (-DKELVARO_BUILD_FUZZ=ON)" >&2
    exit 2
fi
mapfile -t known < <(sed -n 's/^build tests\/fuzz\/\(fuzz_[a-z0-9_]*\): .*/\1/p' "$build/build.ninja" | sort -u)
if [ $# -gt 0 ]; then
    targets=()
    for t in "$@"; do targets+=("fuzz_${t#fuzz_}"); done
else
    targets=("${known[@]}")
fi
for t in "${targets[@]}"; do
    if ! printf '%s\n' "${known[@]}" | grep -qx "$t"; then
        echo "fuzz.sh: no fuzz target $t in $build" >&2
        exit 2
    fi
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

runs="$build/fuzz-runs"
run_one() {
    local target=$1 name=${1#fuzz_}
    local dir="$runs/$name"
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/findings"
    if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$dir/corpus/"; fi
    # -timeout: an input that takes this long is a hang, and a finding.
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log.txt" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    run_one "$t" &
    running=$((running + 1))
done
wait

found=0
printf '%-24s %14s %10s %9s\n' target executions exec/s findings
for t in "${targets[@]}"; do
    name=${t#fuzz_}
    dir="$runs/$name"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log.txt" | tail -1)
    findings=$(find "$dir/findings" -type f | wc -l)
    # A run that died before its statistics is a finding too (its log says why).
    if [ -z "$execs" ] && [ "$findings" -eq 0 ]; then findings=1; fi
    printf '%-24s %14s %10s %9s\n' "$name" "${execs:-?}" "${rate:-?}" "$findings"
    if [ "$findings" -gt 0 ]; then
        found=1
        find "$dir/findings" -type f -printf '    %p\n'
        grep -m1 -E 'ERROR|runtime error|deadly signal' "$dir/log.txt" | sed 's/^/    /' || true
    fi
done
exit "$found"

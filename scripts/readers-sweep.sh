#!/bin/sh
# Prints the table of every file reader of kelvaro-cli and kelvaro against
# every bad form of file (exit status, the line on standard error, adapter
# operations in the --trace file), from an actual run of their sweep tests.
#   scripts/readers-sweep.sh [BUILD_DIR]   (default: build, built with tests)
set -eu
build=${1:-build}
for test in "$build/tests/cli/test_cli_readers" "$build/tests/main/test_main_readers"; do
    [ -x "$test" ] || { echo "readers-sweep: $test is not built" >&2; exit 2; }
done
table=$(mktemp)
trap 'rm -f "$table"' EXIT
runtime=$(mktemp -d)
trap 'rm -f "$table"; rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
status=0
for test in "$build/tests/cli/test_cli_readers" "$build/tests/main/test_main_readers"; do
    KELVARO_READERS_TABLE=$table QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime \
        "$test" --gtest_filter='EveryReader/*' >/dev/null 2>&1 || status=1
done
echo "| program | reader | form | exit status | standard error (first line) | adapter operations |"
echo "|---|---|---|---|---|---|"
cat "$table"
[ "$status" -eq 0 ] || echo "readers-sweep: a row did not hold (run the tests for the failure)" >&2
exit "$status"

# Sourced by the screenshot scripts: the checks they share and a private
# runtime directory for the virtual X session. Builds nothing.
#   shot_prepare SCRIPT_NAME PROGRAM BUILD_TARGET OUTPUT_PNG
# Fails with a hint when PROGRAM is not built or xvfb-run/import are missing;
# sets $runtime (removed on exit) and creates OUTPUT_PNG's folder.
shot_prepare() {
    local name=$1 program=$2 target=$3 output=$4
    if [ ! -x "$program" ]; then
        echo "$name: no $program; build it first (cmake --build build --target $target)" >&2
        exit 1
    fi
    local tool
    for tool in xvfb-run import; do
        command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
    done
    mkdir -p "$(dirname "$output")"
    runtime=$(mktemp -d)
    trap 'rm -rf "$runtime"' EXIT
}

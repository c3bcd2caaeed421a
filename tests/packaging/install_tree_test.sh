#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop expects
# to find there.
#   install_tree_test.sh files BUILD_DIR VERSION       the files and what they say
#   install_tree_test.sh validators BUILD_DIR VERSION  desktop-file-validate, appstreamcli,
#                                                       man; exits 77 (skipped) without them
set -euo pipefail
mode=$1 build=$2 version=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

app_id=org.kelvaro.Kelvaro
desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
programs=(kelvaro kelvaro-cli)

# Exact pixel size of a PNG, from its header.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

# The man page's roff source with its escaped hyphens plain. (Output is kept
# in variables: `grep -q` at the end of a pipe would break it under pipefail.)
man_source() {
    gzip -dc "$prefix/share/man/man1/$1.1.gz" | sed 's/\\-/-/g'
}

# A word is documented when an entry of the page (the bold line after .TP)
# starts with it, or names it after a comma ("-h, --help").
is_tag() {
    awk -v word="$1" '
        tp && /^\.B[IR]? / {
            sub(/^\.B[IR]? /, ""); gsub(/"/, "")
            n = split($0, part, / *, */)
            for (i = 1; i <= n; i++) if (index(part[i] " ", word " ") == 1 || index(part[i], word "=") == 1) found = 1
        }
        { tp = ($0 == ".TP") }
        END { exit !found }' <<<"$2"
}

# Every option and subcommand that `PROGRAM [SUBCOMMAND...] --help` lists,
# at every level, is documented in PROGRAM's man page (a subcommand as its
# whole path: "params set").
check_documented() {
    local program=$1 page=$2
    shift 2
    local help word sub
    help=$("$prefix/bin/$program" "$@" --help)
    for word in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u || true); do
        is_tag "$word" "$page" ||
            fail "'$program${*:+ $*} --help' lists '$word', its man page (packaging/$program.1.in) does not"
    done
    for sub in $(grep -E '^  [a-z][a-z-]*  ' <<<"$help" | awk '{ print $1 }' || true); do
        is_tag "${*:+$* }$sub" "$page" ||
            fail "'$program${*:+ $*} --help' lists the command '$sub', its man page (packaging/$program.1.in) does not"
        check_documented "$program" "$page" "$@" "$sub"
    done
}

check_files() {
    for program in "${programs[@]}"; do
        [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
        [ "$("$prefix/bin/$program" --version)" = "$program $version" ] ||
            fail "$program --version does not print '$program $version'"
        [ -f "$prefix/share/man/man1/$program.1.gz" ] || { fail "no man page for $program"; continue; }
        local page
        page=$(man_source "$program")
        grep -q "^\.TH .* \"$program $version\"" <<<"$page" || fail "$program.1 does not carry $version"
        check_documented "$program" "$page"
    done
    # The simulated board's arrangements and conditions are described once,
    # in kelvaro(1).
    local help words
    help=$("$prefix/bin/kelvaro" --help)
    words=$(grep -E '^    [a-z]' <<<"$help" | awk '{ print $1 }' | sed -E 's/=.*/=/' | sort -u || true)
    for word in $words; do
        is_tag "$word" "$(man_source kelvaro)" ||
            fail "kelvaro --help lists '$word', its man page (packaging/kelvaro.1.in) does not"
    done

    [ -f "$desktop" ] || fail "no desktop entry $desktop"
    grep -qx "Exec=kelvaro" "$desktop" || fail "the desktop entry does not start kelvaro from the PATH"
    local icon
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    for size in 16 32 48 64 128 256; do
        local png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
        if [ ! -f "$png" ]; then
            fail "no ${size}x${size} icon '$icon'"
        elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
            fail "the ${size}x${size} icon is $(png_size "$png")"
        fi
    done

    [ -f "$metainfo" ] || fail "no AppStream metadata $metainfo"
    grep -q "<id>$app_id</id>" "$metainfo" || fail "the metadata's id is not $app_id"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "the metadata does not launch $app_id.desktop"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata's release is not $version"

    local rule=$prefix/lib/udev/rules.d/60-kelvaro-i2c.rules
    [ -f "$rule" ] || fail "no udev rule"
    grep -qE '^KERNEL=="i2c-\[0-9\]\*".*GROUP="i2c", MODE="0660"' "$rule" ||
        fail "the udev rule does not give the group i2c /dev/i2c-*"

    for doc in copyright changelog.gz README.md; do
        [ -f "$prefix/share/doc/kelvaro/$doc" ] || fail "no share/doc/kelvaro/$doc"
    done
    [[ "$(gzip -dc "$prefix/share/doc/kelvaro/changelog.gz")" == "kelvaro ($version) "* ]] ||
        fail "the changelog's first entry is not $version"
}

check_validators() {
    local missing=()
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
    else
        missing+=(desktop-file-validate)
    fi
    if command -v appstreamcli >/dev/null; then
        appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
    else
        missing+=(appstreamcli)
    fi
    if command -v man >/dev/null; then
        for program in "${programs[@]}"; do
            local page=$prefix/share/man/man1/$program.1.gz warnings
            [[ "$(MANWIDTH=80 man -l "$page")" == *$'\nNAME\n'* ]] || fail "man -l does not show $program.1"
            warnings=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
            [ -z "$warnings" ] || fail "man warns about $program.1: $warnings"
        done
    else
        missing+=(man)
    fi
    if [ ${#missing[@]} -gt 0 ] && [ $failures -eq 0 ]; then
        echo "SKIPPED: ${missing[*]} not installed (scripts/install-deps.sh installs them)"
        exit 77
    fi
}

case $mode in
    files) check_files ;;
    validators) check_validators ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
[ $failures -eq 0 ] || exit 1
echo "install tree in order ($mode)"

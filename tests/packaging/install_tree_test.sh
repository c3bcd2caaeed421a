#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a temporary prefix and checks what a desktop expects
# to find there, and how it splits into the two Debian packages.
#   install_tree_test.sh files BUILD_DIR VERSION DATE       the files and what they say
#   install_tree_test.sh packages BUILD_DIR VERSION DATE    each package's part of them,
#                                                            and the maintainer scripts
#   install_tree_test.sh validators BUILD_DIR VERSION DATE  desktop-file-validate, appstreamcli,
#                                                            man; exits 77 (skipped) without them
set -euo pipefail
mode=$1 build=$2 version=$3 release_date=$4
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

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
    # Qt names the window's X11 class after the executable.
    grep -qx "StartupWMClass=kelvaro" "$desktop" || fail "the desktop entry's StartupWMClass is not kelvaro"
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
    grep -q "<release version=\"$version\" date=\"$release_date\"" "$metainfo" ||
        fail "the metadata's release is not $version of $release_date"
    grep -q "<project_license>Apache-2.0</project_license>" "$metainfo" || fail "the metadata names no Apache-2.0 licence"

    local rule=$prefix/lib/udev/rules.d/60-kelvaro-i2c.rules
    [ -f "$rule" ] || fail "no udev rule"
    grep -qE '^KERNEL=="i2c-\[0-9\]\*".*GROUP="i2c", MODE="0660"' "$rule" ||
        fail "the udev rule does not give the group i2c /dev/i2c-*"

    for package in kelvaro kelvaro-cli; do
        local docs=$prefix/share/doc/$package
        for doc in copyright changelog.gz README.gz; do
            [ -f "$docs/$doc" ] || fail "no share/doc/$package/$doc"
        done
        [ -f "$docs/changelog.gz" ] || continue
        [[ "$(gzip -dc "$docs/changelog.gz")" == "kelvaro ($version) "* ]] ||
            fail "the changelog's first entry is not $version"
        # The entry's date is the release's: SOURCE_DATE_EPOCH comes from it.
        local dated
        dated=$(gzip -dc "$docs/changelog.gz" | sed -n '0,/^ -- /s/^ -- .*>  //p')
        [ "$(date -u -d "$dated" +%F 2>/dev/null)" = "$release_date" ] ||
            fail "the changelog's first entry is dated '$dated', the release $release_date"
        # The README a user reads names nothing the package lacks.
        ! gzip -dc "$docs/README.gz" | grep -qE '\.png|scripts/|README\.md' ||
            fail "share/doc/$package/README.gz points at files the packages do not ship"
    done
    local copyright=$prefix/share/doc/kelvaro/copyright
    [ "$(head -1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "the copyright file is not machine-readable"
    for licence in Apache-2.0 BSD-3-Clause Expat; do
        grep -qx "License: $licence" "$copyright" || fail "the copyright file has no '$licence' licence text"
    done
    grep -q "Files: \*" "$copyright" && grep -A2 -x "Files: \*" "$copyright" | grep -qx "License: Apache-2.0" ||
        fail "the copyright file does not license Kelvaro under Apache-2.0"
    grep -q "Henry Schreiner" "$copyright" || fail "the copyright file lacks CLI11's notice"
    grep -q "Niels Lohmann" "$copyright" || fail "the copyright file lacks nlohmann-json's notice"
    grep -q "Apache License" "$source_dir/LICENSE" && grep -q "Version 2.0, January 2004" "$source_dir/LICENSE" ||
        fail "LICENSE is not the Apache License 2.0"
}

# What each Debian package holds: one install component per package, and
# every installed file in exactly one of them (a file in neither would be
# left out of both packages).
check_packages() {
    local all part
    all=$(cd "$prefix" && find . ! -type d | sort)
    for package in kelvaro kelvaro-cli; do
        part=$(mktemp -d -p "$prefix")
        cmake --install "$build" --component "$package" --prefix "$part" >/dev/null
        (cd "$part" && find . ! -type d | sort) >"$prefix/$package.files"
        rm -rf "$part"
    done
    local both
    both=$(sort "$prefix/kelvaro.files" "$prefix/kelvaro-cli.files")
    [ "$both" = "$all" ] ||
        fail "the two packages do not hold the install tree once each: $(diff <(echo "$all") <(echo "$both") | grep '^[<>]' | tr '\n' ' ')"
    expect_in() {
        grep -qx "./$2" "$prefix/$1.files" || fail "the package $1 lacks $2"
    }
    for file in bin/kelvaro-cli share/man/man1/kelvaro-cli.1.gz lib/udev/rules.d/60-kelvaro-i2c.rules \
        share/doc/kelvaro-cli/copyright; do
        expect_in kelvaro-cli "$file"
    done
    for file in bin/kelvaro share/man/man1/kelvaro.1.gz share/applications/$app_id.desktop \
        share/metainfo/$app_id.metainfo.xml share/icons/hicolor/256x256/apps/kelvaro.png share/doc/kelvaro/copyright; do
        expect_in kelvaro "$file"
    done
    # Nothing of the window or of Qt in the command line's package.
    ! grep -E 'share/(applications|icons|metainfo)/' "$prefix/kelvaro-cli.files" ||
        fail "kelvaro-cli holds the window's files"
    if command -v readelf >/dev/null; then
        ! readelf -d "$prefix/bin/kelvaro-cli" | grep -q 'NEEDED.*libQt' || fail "kelvaro-cli needs a Qt library"
    fi

    # The maintainer scripts against stand-ins that log how they are called.
    local stubs=$prefix/stubs calls=$prefix/calls
    mkdir -p "$stubs"
    for tool in getent addgroup groupadd adduser delgroup groupdel udevadm; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "%s" != getent ] || [ -n "$KELVARO_TEST_GROUP" ]\n' \
            "$tool" "$calls" "$tool" >"$stubs/$tool"
        chmod +x "$stubs/$tool"
    done
    : >"$calls"
    PATH=$stubs:$PATH sh "$source_dir/debian/kelvaro-cli.postinst" configure || fail "postinst configure fails"
    grep -qx "addgroup --system i2c" "$calls" || fail "postinst does not make the group with 'addgroup --system i2c'"
    ! grep -q '^groupadd' "$calls" || fail "postinst calls groupadd"
    : >"$calls"
    KELVARO_TEST_GROUP=1 PATH=$stubs:$PATH sh "$source_dir/debian/kelvaro-cli.postinst" configure ||
        fail "postinst configure fails where the group exists"
    ! grep -qE '^(addgroup|groupadd)' "$calls" || fail "postinst makes the group i2c again"
    for action in remove purge; do
        PATH=$stubs:$PATH sh "$source_dir/debian/kelvaro-cli.postrm" "$action" || fail "postrm $action fails"
    done
    ! grep -qE '^(delgroup|groupdel)' "$calls" || fail "postrm removes the group i2c"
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
    packages) check_packages ;;
    validators) check_validators ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
[ $failures -eq 0 ] || exit 1
echo "install tree in order ($mode)"

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian source package without building it (a few seconds; the full
# dpkg-buildpackage run is tests/packaging/debian_build_test.sh, by hand):
# its version is the project's with a Debian revision, its Build-Depends are
# installed (scripts/install-deps.sh brings them), its binary packages are
# CMake's install components, every pattern of the copyright file names files
# of the tree, and dpkg-source builds it from the tree git tracks, with
# lintian finding no error or warning in it. Exits 77 (skipped) for the last
# part when the tree is not a git checkout or lintian is missing.
#   debian_source_test.sh VERSION
set -euo pipefail
version=$1
cd "$(dirname "$0")/../.."

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

debian_version=$(dpkg-parsechangelog -l debian/changelog -SVersion)
[ "${debian_version%-*}" = "$version" ] ||
    fail "debian/changelog's newest entry is $debian_version, the project $version (add an entry)"
[[ $debian_version =~ -[0-9][^-]*$ ]] || fail "debian/changelog's $debian_version has no Debian revision"

dpkg-checkbuilddeps 2>&1 || fail "the Build-Depends of debian/control are not installed (scripts/install-deps.sh)"

packages=$(sed -n 's/^Package: //p' debian/control | sort | tr '\n' ' ')
components=$(sed -n 's/^set(CPACK_COMPONENTS_ALL \(.*\))$/\1/p' packaging/CMakeLists.txt | tr ' ' '\n' | sort | tr '\n' ' ')
[ "$packages" = "$components" ] ||
    fail "debian/control makes the packages '$packages', CMake installs the components '$components'"

# Every Files pattern names something of this tree (a pattern's * crosses
# folders, as in [[ == ]]).
if git rev-parse --git-dir >/dev/null 2>&1; then
    tree=$(git ls-files)
else
    tree=$(find . -type f ! -path './build*' | sed 's|^\./||')
fi
while read -r pattern; do
    found=false
    while read -r file; do
        # shellcheck disable=SC2053
        if [[ $file == $pattern ]]; then
            found=true
            break
        fi
    done <<<"$tree"
    $found || fail "the copyright file's pattern '$pattern' names no file of the source tree"
done < <(sed -n 's/^Files: //p' debian/copyright | tr ' ' '\n' | grep -v '^$')

source_part() {
    if ! git rev-parse --git-dir >/dev/null 2>&1 || ! command -v lintian >/dev/null; then
        echo "SKIPPED: the source package needs a git checkout and lintian"
        return 77
    fi
    local work commit
    work=$(mktemp -d)
    trap 'rm -rf "$work"' RETURN
    commit=$(git stash create)
    commit=${commit:-HEAD}
    git archive --format=tar --prefix="kelvaro-$version/" "$commit" -- . ':(exclude)debian' |
        xz -0 >"$work/kelvaro_$version.orig.tar.xz"
    git archive --format=tar --prefix="kelvaro-$version/" "$commit" | tar -x -C "$work"
    (cd "$work" && dpkg-source -b "kelvaro-$version" >/dev/null) || {
        fail "dpkg-source cannot build the source package"
        return 0
    }
    local report
    report=$(lintian --fail-on error,warning "$work/kelvaro_$debian_version.dsc" 2>&1) ||
        fail "lintian rejects the source package: $report"
}
status=0
source_part || status=$?
[ $failures -eq 0 ] || exit 1
[ $status -ne 77 ] || exit 77
echo "Debian source package in order"

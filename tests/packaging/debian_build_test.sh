#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages as Debian builds them, twice: scripts/package.sh
# (dpkg-buildpackage -us -uc, then lintian on the source and the binaries,
# errors and warnings) in two build folders, the second under umask 002.
# Both must make the same bytes, and the packages must hold what they say.
# Two full builds without the tests (about 3 minutes each at 3 jobs), too
# long for .ci/run: run it by hand, before a release or after a change to
# debian/, packaging/ or scripts/package.sh.
#   tests/packaging/debian_build_test.sh [WORK_DIR]    (KELVARO_JOBS: parallel jobs, 2)
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${1:-$(mktemp -d)}
mkdir -p "$work"
work=$(realpath "$work")

passed=0 failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAIL: $what" >&2
        failed=$((failed + 1))
    fi
}

# Both builds from one snapshot of the tracked files, whatever changes meanwhile.
commit=$(git stash create)
commit=${commit:-$(git rev-parse HEAD)}
build() {
    local out=$1 mask=$2
    (umask "$mask" && KELVARO_PACKAGE_DIR="$out" KELVARO_PACKAGE_COMMIT=$commit scripts/package.sh) >"$out.log" 2>&1
}
mkdir -p "$work/first" "$work/second-build-path"
check "scripts/package.sh under umask 022 (see $work/first/build-package.log)" build "$work/first/build-package" 022
check "scripts/package.sh under umask 002 in another folder (see $work/second-build-path/pkg.log)" \
    build "$work/second-build-path/pkg" 002

version=$(dpkg-parsechangelog -l debian/changelog -SVersion)
arch=$(dpkg --print-architecture)
check "the version $version has a Debian revision" test "${version%-*}" != "$version"
for name in kelvaro kelvaro-cli kelvaro-dbgsym kelvaro-cli-dbgsym; do
    file=${name}_${version}_$arch.deb
    check "the first build made $file" test -f "$work/first/build-package/$file"
    check "$file is the same under umask 002 and another build path" \
        cmp "$work/first/build-package/$file" "$work/second-build-path/pkg/$file"
done
check "the source package is the same both times" \
    cmp "$work/first/build-package/kelvaro_$version.dsc" "$work/second-build-path/pkg/kelvaro_$version.dsc"

deb=$work/first/build-package/kelvaro_${version}_$arch.deb
cli=$work/first/build-package/kelvaro-cli_${version}_$arch.deb
if [ -f "$deb" ] && [ -f "$cli" ]; then
    depends=$(dpkg-deb -f "$deb" Depends)
    plugin=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qt6/plugins/platforms/libqxcb.so
    holder=$(dpkg-query -S "$plugin" | sed -n '1s/[:,].*//p')
    check "kelvaro depends on $holder, which holds Qt's X11 platform plugin ($depends)" \
        grep -qE "(^|, )$holder( |,|$)" <<<"$depends"
    check "kelvaro depends on kelvaro-cli of its own version ($depends)" \
        grep -qF "kelvaro-cli (= $version)" <<<"$depends"
    check "kelvaro-cli needs no Qt" bash -c "! dpkg-deb -f '$cli' Depends | grep -q qt6"
    contents=$(dpkg-deb -c "$cli")
    check "kelvaro-cli holds the udev rule" grep -q 'usr/lib/udev/rules.d/60-kelvaro-i2c.rules$' <<<"$contents"
    postinst=$(dpkg-deb --ctrl-tarfile "$cli" | tar -xO ./postinst)
    check "kelvaro-cli's postinst makes the group i2c" grep -q 'addgroup --system i2c' <<<"$postinst"
    for package in "$deb" "$cli"; do
        contents=$(dpkg-deb -c "$package")
        check "$(basename "$package") has changelog.Debian.gz" grep -q 'changelog.Debian.gz$' <<<"$contents"
        check "$(basename "$package") has the copyright file" grep -q '/copyright$' <<<"$contents"
    done
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

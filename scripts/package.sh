#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fresh Debian 12 to the Debian packages kelvaro (the window) and kelvaro-cli
# (no Qt), with their -dbgsym packages, from the Debian source package in
# debian/: installs what it needs, lays the source tree (what git tracks,
# with uncommitted changes to tracked files) and its orig tarball in
# build-package/source/ (KELVARO_PACKAGE_DIR), runs `dpkg-buildpackage -us -uc`
# there and checks the source and binary packages with lintian. Reproducible:
# SOURCE_DATE_EPOCH is debian/changelog's newest entry, and the build path
# and the umask do not reach the packages (tests/packaging/debian_build_test.sh).
#   scripts/package.sh && sudo apt install ./build-package/kelvaro_*.deb ./build-package/kelvaro-cli_*.deb
#   scripts/package.sh --arch arm64   cross-built for Debian 12 arm64 (a Raspberry Pi) with CPack in
#                                     build-package-arm64/; then runs the Qt-free tests
#                                     under qemu-aarch64-static
# KELVARO_JOBS: parallel jobs (2). KELVARO_PACKAGE_COMMIT: the commit to package (the work tree's
# tracked files). For ccache: CMAKE_CXX_COMPILER_LAUNCHER=ccache in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/package.sh [--arch arm64]" >&2; }
arch=$(dpkg --print-architecture)
host_arch=$arch
while [ $# -gt 0 ]; do
    case $1 in
        --arch) [ $# -ge 2 ] || { usage; exit 2; }; arch=$2; shift 2 ;;
        --arch=*) arch=${1#--arch=}; shift ;;
        -h | --help) usage; exit 0 ;;
        *) usage; exit 2 ;;
    esac
done
cross=false
if [ "$arch" != "$host_arch" ]; then
    [ "$arch" = arm64 ] || { echo "package: cannot cross-build for '$arch' (arm64 only)" >&2; exit 2; }
    cross=true
fi

scripts/install-deps.sh
if $cross; then
    # The arm64 libraries beside the amd64 ones (Debian's multiarch); Qt's
    # build tools (moc, uic, rcc) stay the amd64 ones.
    cross_packages=(crossbuild-essential-arm64 qemu-user-static
                    qt6-base-dev:arm64 qt6-charts-dev:arm64 libqt6opengl6-dev:arm64 libgl-dev:arm64
                    libgtest-dev:arm64 libgmock-dev:arm64)
    missing=()
    for p in "${cross_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        as_root=()
        [ "$(id -u)" -eq 0 ] || as_root=(sudo)
        if ! dpkg --print-foreign-architectures | grep -qx arm64; then
            "${as_root[@]}" dpkg --add-architecture arm64
        fi
        "${as_root[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
fi


# The Debian way: dpkg-buildpackage on a clean source tree beside its orig
# tarball (the tree without debian/), both made from git so that nothing
# untracked (build folders, editor files) gets in.
debian_package() {
    local out=$1 version upstream tree source status=0
    command -v git >/dev/null && git rev-parse --git-dir >/dev/null 2>&1 ||
        { echo "package: not a git checkout; run dpkg-buildpackage -us -uc in the unpacked source instead" >&2; exit 1; }
    version=$(dpkg-parsechangelog -l debian/changelog -SVersion)
    upstream=${version%-*}
    [ "$upstream" = "$(sed -nE 's/^project\(Kelvaro VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)" ] ||
        { echo "package: debian/changelog's $version is not the version in CMakeLists.txt" >&2; exit 1; }
    # A commit of the work tree's tracked files, uncommitted changes included
    # (KELVARO_PACKAGE_COMMIT: that commit instead).
    tree=${KELVARO_PACKAGE_COMMIT:-$(git stash create)}
    tree=${tree:-HEAD}
    source=$out/source
    rm -rf "$source"
    mkdir -p "$source"
    git archive --format=tar --prefix="kelvaro-$upstream/" "$tree" -- . ':(exclude)debian' |
        xz -9 >"$source/kelvaro_$upstream.orig.tar.xz"
    git archive --format=tar --prefix="kelvaro-$upstream/" "$tree" | tar -x -C "$source"
    rm -f "$out"/kelvaro*_"$version"_* "$out"/kelvaro_"$version".* "$out"/kelvaro_"$upstream".orig.tar.xz
    (cd "$source/kelvaro-$upstream" &&
        DEB_BUILD_OPTIONS="parallel=${KELVARO_JOBS:-2}${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}" \
            dpkg-buildpackage -us -uc) ||
        { echo "package: dpkg-buildpackage failed" >&2; exit 1; }
    local changes=$source/kelvaro_${version}_$(dpkg --print-architecture).changes
    lintian --fail-on error,warning "$changes" || { echo "package: lintian rejects $changes" >&2; status=1; }
    # Built packages next to the build folder, as before; the source package too.
    find "$source" -maxdepth 1 -type f -exec mv -t "$out" {} +
    rm -rf "$source"
    [ $status -eq 0 ] || exit $status
    echo "package: made $(cd "$out" && echo kelvaro*_"$version"_*.deb kelvaro_"$version".dsc)"
    local at=$out
    [[ $at == /* ]] || at=./$at
    echo "install with: sudo apt install $at/kelvaro_${version}_$arch.deb $at/kelvaro-cli_${version}_$arch.deb"
}

build=${KELVARO_PACKAGE_DIR:-build-package}
if ! $cross; then
    debian_package "$build"
    exit
fi
build=${KELVARO_PACKAGE_DIR:-build-package-$arch}
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l packaging/changelog -STimestamp)}
export SOURCE_DATE_EPOCH

# dpkg-buildflags and dpkg-shlibdeps read the target from DEB_HOST_*.
eval "$(dpkg-architecture -a "$arch" -s 2>/dev/null)"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
# dpkg-buildflags maps the source folder away; the build folder's own name
# (debug information records it) is mapped to one name too, so the packages
# do not depend on KELVARO_PACKAGE_DIR.
CXXFLAGS+=" -ffile-prefix-map=$(realpath -m "$build")=./build-package"
export CXXFLAGS LDFLAGS
# ccache with a base_dir hands the compiler relative paths, which the map
# above does not catch: keep them absolute, so a build through ccache makes
# the same bytes as one without.
export CCACHE_BASEDIR=

cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=None -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch")
if $cross; then
    # The tests too, for qemu; they list their cases when ctest runs, not at
    # build time, so the build starts no arm64 program but the icon tool.
    cmake_args+=(--toolchain "$PWD/packaging/toolchain-aarch64-linux-gnu.cmake" -DKELVARO_BUILD_TESTS=ON
                 -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST)
else
    cmake_args+=(-DKELVARO_BUILD_TESTS=OFF)
fi
cmake -S . -B "$build" "${cmake_args[@]}"
cmake --build "$build" -j "${KELVARO_JOBS:-2}"
rm -f "$build"/*.deb "$build"/*.ddeb
(cd "$build" && cpack -G DEB)

# CPack's -dbgsym packages list absolute build paths in md5sums, mark the
# .debug files executable and have no documentation folder: made again as
# Debian's own are (md5sums by package path, 0644, the folder a link to the
# package's own), with dpkg-deb, which stamps them with SOURCE_DATE_EPOCH.
redo_dbgsym() {
    local ddeb=$1 name=$2 tree
    tree=$(mktemp -d -p "$build")
    dpkg-deb -R "$ddeb" "$tree/root"
    find "$tree/root/usr/lib/debug" -type f -name '*.debug' -exec chmod 0644 {} +
    mkdir -p "$tree/root/usr/share/doc"
    ln -s "$name" "$tree/root/usr/share/doc/$name-dbgsym"
    (cd "$tree/root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$tree/root/DEBIAN/md5sums"
    chmod 0644 "$tree/root/DEBIAN/md5sums"
    dpkg-deb --root-owner-group -Zxz --build "$tree/root" "$ddeb" >/dev/null
    rm -rf "$tree"
}

version=$(dpkg-parsechangelog -l packaging/changelog -SVersion)
status=0
packages=()
for name in kelvaro kelvaro-cli; do
    for file in "$build/${name}_${version}_$arch.deb" "$build/$name-dbgsym_${version}_$arch.ddeb"; do
        if [ ! -f "$file" ]; then
            echo "package: cpack made no $file" >&2
            status=1
            continue
        fi
        [[ $file != *.ddeb ]] || redo_dbgsym "$file" "$name"
        packages+=("$file")
    done
done
for file in "${packages[@]}"; do
    lintian --fail-on error,warning "$file" || { echo "package: lintian rejects $file" >&2; status=1; }
done
[ $status -eq 0 ] || exit $status

if $cross; then
    # The tests without Qt, each an arm64 program run directly by qemu (no binfmt).
    KELVARO_JOBS=${KELVARO_JOBS:-2} packaging/qemu_tests.py "$build" ||
        { echo "package: the arm64 tests failed under qemu" >&2; exit 1; }
fi
echo "package: made ${packages[*]}"
echo "install with: sudo apt install ./$build/kelvaro_${version}_$arch.deb ./$build/kelvaro-cli_${version}_$arch.deb"

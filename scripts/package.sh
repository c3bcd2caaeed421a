#!/usr/bin/env bash
# Fresh Debian 12 to a Debian package: installs what it needs, makes a release
# build with Debian's hardening flags in build-package/ (KELVARO_PACKAGE_DIR),
# runs `cpack -G DEB` there and checks the result with lintian.
#   scripts/package.sh && sudo apt install ./build-package/kelvaro_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${KELVARO_PACKAGE_DIR:-build-package}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARO_BUILD_TESTS=OFF
cmake --build "$build" -j "${KELVARO_JOBS:-2}"
rm -f "$build"/kelvaro_*.deb
(cd "$build" && cpack -G DEB)

debs=("$build"/kelvaro_*.deb)
lintian --fail-on error "${debs[0]}"
echo "package: made ${debs[0]}; install it with: sudo apt install ./${debs[0]}"

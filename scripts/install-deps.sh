#!/usr/bin/env bash
# Installs the Debian 12 packages Kelvaro needs to build, test and run.
# Does nothing when they are already there; uses sudo when not run as root.
# --fuzz also installs clang, for the libFuzzer build of the fuzz targets.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev qt6-l10n-tools
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev
    fonts-dejavu-core
    xvfb xauth imagemagick
    dbus at-spi2-core python3-pyatspi
    srecord
    dpkg-dev debhelper file lintian desktop-file-utils appstream man-db
    python3 clang-format-14
    libcli11-dev
    libsqlite3-dev libpq-dev postgresql
    libxml2-utils
)
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq || true
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

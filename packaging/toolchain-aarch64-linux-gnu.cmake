# SPDX-License-Identifier: Apache-2.0
# Cross-building for Debian arm64 on a Debian amd64 machine
# (scripts/package.sh --arch arm64): the aarch64-linux-gnu compilers of
# crossbuild-essential-arm64, the arm64 libraries from Debian's multiarch
# folders, and Qt's build tools (moc, uic, rcc) from the amd64 Qt.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(QT_HOST_PATH /usr CACHE PATH "Where Qt's amd64 build tools are")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The amd64 Qt's CMake files")

# Test programs run at build time (gtest_discover_tests) and under ctest
# through qemu, directly, without binfmt.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

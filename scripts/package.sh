#!/usr/bin/env bash
# Makes the Debian package of Belvox: BUILD_DIR/belvox_VERSION_ARCH.deb (BUILD_DIR: build/, or
# the folder given as $1), with the program, the delivered database, the operator's guide, the
# desktop entry and icons, the man page and the systemd units. Its dependencies on shared
# libraries are found by dpkg-shlibdeps. Install it with
#     sudo apt install ./build/belvox_0.1.0_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# What the package holds; the tests and benchmarks are not needed for it.
cmake --build "$BUILD_DIR" -j"$(nproc)" --target belvox belvox_man
rm -f "$BUILD_DIR"/belvox_*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
ls "$BUILD_DIR"/belvox_*.deb

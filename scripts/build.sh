#!/usr/bin/env bash
# Configures and builds Belvox into build/ (or the folder given as $1), with warnings as errors.
# Further arguments go to the configuration (cmake -D...).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
shift || true
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBELVOX_WERROR=ON "$@"
cmake --build "$BUILD_DIR" -j"$(nproc)"

#!/usr/bin/env bash
# Builds Belvox and runs every test: unit, integration and ui tests in build/, then the unit
# tests once more under AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/.
# Run scripts/install-deps.sh first on a fresh machine (the README's command does).
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
JOBS="$(nproc)"

scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$JOBS"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBELVOX_CORE_ONLY=ON -DBELVOX_SANITIZE=ON
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$JOBS" -L unit

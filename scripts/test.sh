#!/usr/bin/env bash
# Builds Belvox (warnings as errors) and runs every test: unit, integration and ui tests in
# build/; the Debian package, installed with apt and tried (scripts/test-package.sh; it needs
# root, and says so when it cannot run), and its service under systemd in a container
# (scripts/test-service.sh); then the unit tests once more under AddressSanitizer
# and UndefinedBehaviorSanitizer in build-asan/. At the end it says how long each part took.
# The store tests and a headless day run on SQLite and on a private PostgreSQL 15 server that
# this script starts in a temporary folder (scripts/pg-test-server.sh) and stops at the end,
# also when tests fail. Should the server not start, the tests that need it fail and say why.
# Run scripts/install-deps.sh first on a fresh machine (the README's command does).
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
JOBS="$(nproc)"

# How long each part took, said at the end.
timings=()
part_started=$SECONDS
part_done() {
    timings+=("$(printf '%-44s %5d s' "$1" $((SECONDS - part_started)))")
    part_started=$SECONDS
}
say_timings() {
    echo "test.sh: where the time went:"
    printf '  %s\n' "${timings[@]}"
    echo "  total                                        $SECONDS s"
}

# Line tables only (-g1): a backtrace still names files and lines, and the build takes a fifth
# less time than with full debug information (the package is stripped either way).
scripts/build.sh build -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
part_done "build (warnings as errors)"

# In /tmp, where the unprivileged user that runs the server can reach it.
pg_dir="$(mktemp -d /tmp/belvox-pg.XXXXXX)"
trap 'scripts/pg-test-server.sh stop "$pg_dir"; say_timings' EXIT
# With this set, a test that needs the server fails instead of skipping when it is missing.
export BELVOX_TEST_PG_REQUIRED=1
if timeout 300 scripts/pg-test-server.sh start "$pg_dir"; then
    # shellcheck source=/dev/null
    . "$pg_dir/env"
else
    echo "test.sh: the private PostgreSQL test server did not start (see above);" \
        "the tests on PostgreSQL will fail" >&2
    export BELVOX_TEST_PG_PROBLEM="the private PostgreSQL test server did not start (scripts/pg-test-server.sh; see the start of the test output)"
fi

part_done "private PostgreSQL server start"

ctest --test-dir build --output-on-failure -j"$JOBS"
part_done "unit, integration and ui tests"

# The Debian package: made, installed with apt, tried from the installed paths, removed.
scripts/test-package.sh build
part_done "the Debian package"

# The package's system unit under a real systemd, booted in a container: started, restarted by
# its watchdog when the program is stopped with SIGSTOP, stopped in order.
scripts/test-service.sh build
part_done "the service under systemd"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBELVOX_CORE_ONLY=ON -DBELVOX_SANITIZE=ON \
    -DBELVOX_WERROR=ON
cmake --build build-asan -j"$JOBS"
part_done "build under ASan and UBSan"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$JOBS" -L unit
part_done "unit tests under ASan and UBSan"

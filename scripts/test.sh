#!/usr/bin/env bash
# Builds Belvox and runs every test: unit, integration and ui tests in build/, then the unit
# tests once more under AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/; and
# between them the Debian package, installed with apt and tried (scripts/test-package.sh;
# it needs root, and says so when it cannot run).
# The store tests and a headless day run on SQLite and on a private PostgreSQL 15 server that
# this script starts in a temporary folder (scripts/pg-test-server.sh) and stops at the end,
# also when tests fail. Should the server not start, the tests that need it fail and say why.
# Run scripts/install-deps.sh first on a fresh machine (the README's command does).
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
JOBS="$(nproc)"

scripts/build.sh build

# In /tmp, where the unprivileged user that runs the server can reach it.
pg_dir="$(mktemp -d /tmp/belvox-pg.XXXXXX)"
trap 'scripts/pg-test-server.sh stop "$pg_dir"' EXIT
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

ctest --test-dir build --output-on-failure -j"$JOBS"

# The Debian package: made, installed with apt, tried from the installed paths, removed.
scripts/test-package.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBELVOX_CORE_ONLY=ON -DBELVOX_SANITIZE=ON
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$JOBS" -L unit

#!/usr/bin/env bash
# A private PostgreSQL 15 server for the tests: a cluster in a folder of its own, listening on
# 127.0.0.1 on a free port and on a socket in that folder, run by an unprivileged user.
#
#   scripts/pg-test-server.sh start DIR   makes and starts the cluster in DIR (an empty folder)
#                                         and writes DIR/env, which exports BELVOX_TEST_PGHOST,
#                                         BELVOX_TEST_PGPORT, BELVOX_TEST_PGUSER and
#                                         BELVOX_TEST_PGPASSWORD for the tests
#   scripts/pg-test-server.sh stop DIR    stops it and removes DIR
#   scripts/pg-test-server.sh halt DIR    stops the server and keeps the cluster (an outage)
#   scripts/pg-test-server.sh resume DIR  starts a halted server again on the same port
#
# BELVOX_PG_MAX_CONNECTIONS sets the server's max_connections (default 200).
#
# Run as root (as CI does), the server runs as the system user belvox-test, made here when
# missing; otherwise as the calling user. The tests connect as the role "belvox", which may
# create databases and nothing more (no superuser), with a password, as a district's server
# would have it.
set -euo pipefail

PG_BIN="${PG_BIN:-/usr/lib/postgresql/15/bin}"
SERVER_USER=belvox-test
ROLE=belvox

usage() {
    echo "usage: $0 start|stop|halt|resume DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
action="$1"
dir="$2"

as_server_user() {
    if [ "$(id -u)" -eq 0 ]; then
        (cd / && runuser -u "$SERVER_USER" -- "$@")
    else
        "$@"
    fi
}

server_options() {
    echo "-c listen_addresses=127.0.0.1 -p $1 -k $dir -c fsync=off -c autovacuum=off -c max_connections=${BELVOX_PG_MAX_CONNECTIONS:-200}"
}

start() {
    if [ ! -x "$PG_BIN/initdb" ]; then
        echo "pg-test-server: no PostgreSQL 15 server in $PG_BIN (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    if [ "$(id -u)" -eq 0 ]; then
        if ! id "$SERVER_USER" > /dev/null 2>&1; then
            useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
                "$SERVER_USER"
        fi
        chown "$SERVER_USER:" "$dir"
    fi
    chmod 700 "$dir"

    local admin_password role_password
    admin_password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    role_password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    printf '%s\n' "$admin_password" > "$dir/admin-password"
    [ "$(id -u)" -ne 0 ] || chown "$SERVER_USER:" "$dir/admin-password"
    chmod 600 "$dir/admin-password"

    as_server_user "$PG_BIN/initdb" --pgdata="$dir/data" --username=postgres \
        --pwfile="$dir/admin-password" --auth-local=scram-sha-256 --auth-host=scram-sha-256 \
        --encoding=UTF8 --locale=C.UTF-8 > "$dir/initdb.log" 2>&1 || {
        cat "$dir/initdb.log" >&2
        exit 1
    }

    # A free port: take one at random and try the next when another server has it.
    local port started=0
    for _ in $(seq 1 20); do
        port=$((20000 + RANDOM % 40000))
        if as_server_user "$PG_BIN/pg_ctl" --pgdata="$dir/data" --log="$dir/server.log" --wait \
            --timeout=60 \
            -o "$(server_options "$port")" \
            start > /dev/null 2>&1; then
            started=1
            break
        fi
        if ! grep -q -i "could not bind\|already in use" "$dir/server.log" 2> /dev/null; then
            break
        fi
    done
    if [ "$started" -ne 1 ]; then
        echo "pg-test-server: the server did not start:" >&2
        tail -20 "$dir/server.log" >&2 || true
        exit 1
    fi

    PGPASSWORD="$admin_password" "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 \
        -h 127.0.0.1 -p "$port" -U postgres -d postgres \
        -c "CREATE ROLE $ROLE LOGIN CREATEDB PASSWORD '$role_password'" > /dev/null

    cat > "$dir/env" << EOF
export BELVOX_TEST_PGHOST=127.0.0.1
export BELVOX_TEST_PGPORT=$port
export BELVOX_TEST_PGUSER=$ROLE
export BELVOX_TEST_PGPASSWORD=$role_password
EOF
    echo "pg-test-server: PostgreSQL 15 on 127.0.0.1:$port (cluster in $dir)"
}

stop() {
    [ -d "$dir" ] || return 0
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_server_user "$PG_BIN/pg_ctl" --pgdata="$dir/data" --mode=fast --wait stop \
            > /dev/null 2>&1 || as_server_user "$PG_BIN/pg_ctl" --pgdata="$dir/data" \
            --mode=immediate --wait stop > /dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}

halt() {
    as_server_user "$PG_BIN/pg_ctl" --pgdata="$dir/data" --mode=fast --wait stop > /dev/null
}

resume() {
    dir="$(cd "$dir" && pwd)"
    local port
    port="$(sed -n 's/^export BELVOX_TEST_PGPORT=//p' "$dir/env")"
    as_server_user "$PG_BIN/pg_ctl" --pgdata="$dir/data" --log="$dir/server.log" --wait \
        --timeout=60 -o "$(server_options "$port")" start > /dev/null
}

case "$action" in
start) start ;;
stop) stop ;;
halt) halt ;;
resume) resume ;;
*) usage ;;
esac

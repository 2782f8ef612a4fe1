#!/usr/bin/env bash
# A district's lockdown, from the district console's button to the message at every school:
# many headless sites (program folders), each with its own database on one private
# PostgreSQL 15 server on this machine, and the district console (belvox --district-console)
# over them. The lockdown is ordered for all sites with the console's API (as its button does,
# after the confirmation), then ended with the all-clear, a few rounds.
#
#   bench/bench_district_emergency.sh [build-dir] [sites] [rounds]   (default: build 100 3)
#
# With SITE_NICE=N the sites run at that niceness: the console and the server are then served
# first by this machine's two cores, roughly as when every school has a computer of its own.
#
# Printed first: the console's answer to an order for every site while no site runs (the
# district's own part: every order written on the server). Then, for each round: the console's
# answer, the sites' CPU time over the round (what taking the order up costs a site), and from
# the order to each site's "开始播放" line of the lockdown's message on its standard error
# (logging category belvox.asrun, stamped to the millisecond with QT_MESSAGE_PATTERN):
# p50/p99 and the last site, against the goal of 2 s to the last of 100 sites; the same for the
# all-clear. The sites' messages are the spoken defaults, rendered by espeak-ng when each site
# starts, so that they sound from a file.
#
# Left out: the sink's first buffer (the line is logged when the message's pipeline says that
# it plays; bench_emergency measures from the call to the first buffer at the sink, about
# 15 ms p50 on a quiet machine); a PA computer of each school's own (all sites share this
# machine's 2 cores, so a hundred players wake at once on two cores, far worse than one school
# meets); the network between the schools and the server (all on 127.0.0.1); TLS (the console
# listens on plain HTTP on 127.0.0.1); sound devices (fakesink). The machine is shared: run it
# twice to see how much a busy moment weighs.
set -euo pipefail

BUILD="${1:-build}"
SITES="${2:-100}"
ROUNDS="${3:-3}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$(cd "$BUILD" && pwd)/bin/belvox"
PG_BIN="${PG_BIN:-/usr/lib/postgresql/15/bin}"
[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }
command -v curl > /dev/null || { echo "curl is missing" >&2; exit 1; }

WORK="$(mktemp -d /tmp/belvox-district-emergency.XXXXXX)"
PGDIR="$(mktemp -d /tmp/belvox-district-emergency-pg.XXXXXX)"
PIDS=()
SITE_PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2> /dev/null || true; done
    "$ROOT/scripts/pg-test-server.sh" stop "$PGDIR" > /dev/null 2>&1 || true
    if [ -n "${BELVOX_BENCH_KEEP:-}" ]; then echo "kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

echo "bench_district_emergency: $SITES sites on one PostgreSQL 15 server, $ROUNDS rounds"
# Each site keeps a few connections (its store, the schedule's writer, the status row, the
# district's orders), the console one a site.
BELVOX_PG_MAX_CONNECTIONS=$((SITES * 6 + 50)) "$ROOT/scripts/pg-test-server.sh" start "$PGDIR"
# shellcheck disable=SC1091
. "$PGDIR/env"
export PGPASSWORD="$BELVOX_TEST_PGPASSWORD"
psql_server() {
    "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$BELVOX_TEST_PGHOST" -p "$BELVOX_TEST_PGPORT" \
        -U "$BELVOX_TEST_PGUSER" "$@"
}
database_section() {
    cat << INI
[Database]
driver=QPSQL
host=$BELVOX_TEST_PGHOST
port=$BELVOX_TEST_PGPORT
name=$1
user=$BELVOX_TEST_PGUSER
password=$BELVOX_TEST_PGPASSWORD
INI
}

echo "making $SITES site databases ..."
for i in $(seq 1 "$SITES"); do
    site=$(printf 'site%03d' "$i")
    psql_server -d postgres -c "CREATE DATABASE $site"
    psql_server -d "$site" -f "$ROOT/resources/schema-postgresql.sql" > /dev/null
    mkdir -p "$WORK/$site"
    { printf '[Judge]\nstrrqr=%s\n' "$(date +%F)"; database_section "$site"; } \
        > "$WORK/$site/belvox.ini"
    chmod 600 "$WORK/$site/belvox.ini"
done
psql_server -d postgres -c "CREATE DATABASE district"
psql_server -d district -f "$ROOT/resources/schema-postgresql.sql" > /dev/null
mkdir -p "$WORK/district"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
{ database_section district; printf '[Console]\naddress=127.0.0.1\nplainHttp=1\nport=%s\n' "$PORT"; } \
    > "$WORK/district/belvox.ini"
chmod 600 "$WORK/district/belvox.ini"
echo "bench password" | "$BIN" --data-dir "$WORK/district" --add-user head --role emergency > /dev/null

now_ms() { date +%s%3N; }
# The ms since 1970 of each site's first line after $1 ms that holds $2, one number a site.
lines_after() {
    local since="$1" what="$2" log
    for log in "$WORK"/site*/stderr.log; do
        grep -F "belvox.asrun: announce" "$log" | grep -F "$what" | grep -F '开始播放' |
            while read -r day time _; do
                echo "$(date -d "$day $time" +%s%3N)"
            done | awk -v s="$since" '$1 >= s { print; exit }'
    done
}
percentiles() { # numbers on standard input: n, p50, p99, max
    sort -n | awk '{ v[NR] = $1 }
        END {
            if (NR == 0) { print "none"; exit }
            p50 = v[int(0.50 * NR + 0.999999)]; p99 = v[int(0.99 * NR + 0.999999)]
            printf "n=%d p50 %d ms, p99 %d ms, last %d ms", NR, p50, p99, v[NR]
        }'
}
order() { # on|off: prints the console's answer time in ms
    local body='{"on":true,"all":true}' t0 t1
    [ "$1" = off ] && body='{"on":false,"all":true}'
    t0=$(now_ms)
    curl -s -b "$JAR" -H 'Content-Type: application/json' -H "X-CSRF-Token: $CSRF" \
        -d "$body" "$BASE/api/district/emergency" > "$WORK/answer.json"
    t1=$(now_ms)
    python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); sys.exit(0 if a.get("ok") else 1)' \
        "$WORK/answer.json" || { echo "  the order failed: $(cat "$WORK/answer.json")" >&2; exit 1; }
    echo "$t0 $((t1 - t0))"
}
wait_for() { # since, title: waits up to 30 s for every site's line
    local since="$1" what="$2" n
    for _ in $(seq 1 60); do
        n=$(lines_after "$since" "$what" | wc -l)
        [ "$n" -ge "$SITES" ] && return 0
        sleep 0.5
    done
    echo "  only $n of $SITES sites logged $what within 30 s" >&2
}

sites_ticks() {
    local total=0 pid
    for pid in "${SITE_PIDS[@]}"; do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2> /dev/null || echo 0)))
    done
    echo "$total"
}
TICKS=$(getconf CLK_TCK)
"$BIN" --data-dir "$WORK/district" --district-console > "$WORK/district/stdout.log" \
    2> "$WORK/district/stderr.log" &
PIDS+=($!)
BASE="http://127.0.0.1:$PORT"
for _ in $(seq 1 100); do
    curl -s -o /dev/null "$BASE/" && break
    sleep 0.2
done
JAR="$WORK/cookies"
curl -s -c "$JAR" -H 'Content-Type: application/json' \
    -d '{"name":"head","password":"bench password"}' "$BASE/api/login" > "$WORK/login.json"
CSRF=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["csrf"])' "$WORK/login.json")
# The console has read every site.
for _ in $(seq 1 100); do
    n=$(curl -s -b "$JAR" "$BASE/api/sites" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["sites"]))')
    [ "$n" -ge "$SITES" ] && break
    sleep 0.5
done
# The console alone: the orders written to every site's database while no site runs, so that
# nothing takes them up: the district's own part of the way. The sites then start after an
# all-clear, which they do not replay.
for kind in on off; do
    read -r _ answered < <(order "$kind")
    echo "the console alone, $kind: every site's order written in $answered ms"
done

echo "starting $SITES headless sites ..."
launch_at=$(date +%s.%N)
for i in $(seq 1 "$SITES"); do
    site="$WORK/$(printf 'site%03d' "$i")"
    QT_MESSAGE_PATTERN='%{time yyyy-MM-dd HH:mm:ss.zzz} %{category}: %{message}' \
        nice -n "${SITE_NICE:-0}" "$BIN" --headless --data-dir "$site" --audio-sink "fakesink sync=true" --no-poweroff \
        2> "$site/stderr.log" &
    PIDS+=($!)
    SITE_PIDS+=($!)
done
while :; do
    up=$( (grep -l 'belvox: running headless' "$WORK"/site*/stderr.log 2> /dev/null || true) | wc -l)
    [ "$up" -ge "$SITES" ] && break
    sleep 0.5
done
echo "  all started in $(awk -v a="$launch_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
# Every site's spoken messages are files before the first order (rendered at the start).
sleep 20

round_of() { # on|off, title, name
    local ticks0 ticks1 t0 answered
    ticks0=$(sites_ticks)
    read -r t0 answered < <(order "$1")
    wait_for "$t0" "$2"
    ticks1=$(sites_ticks)
    echo "round $round, $3: the console answered in $answered ms; to each site's message: $(lines_after "$t0" "$2" | awk -v t="$t0" '{ print $1 - t }' | percentiles); sites' CPU $(awk -v d=$((ticks1 - ticks0)) -v t="$TICKS" -v n="$SITES" 'BEGIN { printf "%.0f ms a site", 1000 * d / t / n }')"
}
for round in $(seq 1 "$ROUNDS"); do
    round_of on '紧急状态提示' lockdown
    sleep 10
    round_of off '紧急状态解除' all-clear
    sleep 10
done
echo "goal: the last of 100 sites within 2000 ms"

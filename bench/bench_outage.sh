#!/usr/bin/env bash
# An outage of the district's server in the middle of a programme window.
#
#   bench/bench_outage.sh [BUILD_DIR] [SITES] [OUTAGE_SECONDS]     (defaults: build 20 60)
#
# Starts a private PostgreSQL 15 server (scripts/pg-test-server.sh), makes SITES sites on it
# with the same eight programmes of 20 s every 30 s, starts one headless belvox per site
# (audio into fakesink), stops the server while the third programme plays and starts it again
# OUTAGE_SECONDS later, and prints:
#   - programmes that started and ended on time (in their own second, as the as-run log has
#     them), those whose window touched the outage and all of them (goal: all);
#   - when each site had the server again and its journal of marks was replayed: seconds from
#     the server's start to the journal's removal (p50, max), which includes the reconnect
#     backoff (1 s, 2 s, 4 s ... at most 60 s);
#   - rows lost (goal: none): programmes that ended without a mark on the server, or without an
#     end line in the as-run log.
# It prints figures and asserts nothing.
#
# Left out: a network that goes dead without closing connections (here the server ends them
# and refuses new ones at once; a dead network is noticed through keepalives and the TCP user
# timeout, a few seconds later), the window, a real sound device, a day roll-over or a start-up
# during the outage (the tests cover those), and the server's own recovery after a crash
# (it is stopped cleanly).
set -euo pipefail

BUILD="${1:-build}"
SITES="${2:-20}"
OUTAGE="${3:-60}"
HERE="$(cd "$(dirname "$0")/.." && pwd)"
BELVOX="$(cd "$BUILD" && pwd)/bin/belvox"
CHIME="$(cd "$BUILD" && pwd)/bin/dat/chime.wav"
[ -x "$BELVOX" ] || { echo "bench_outage: no $BELVOX; build first" >&2; exit 1; }

WORK="$(mktemp -d /tmp/bench-outage.XXXXXX)"
chmod 755 "$WORK"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    "$HERE/scripts/pg-test-server.sh" stop "$WORK/pg" > /dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT

"$HERE/scripts/pg-test-server.sh" start "$WORK/pg" > /dev/null
# shellcheck disable=SC1091
. "$WORK/pg/env"
export PGPASSWORD="$BELVOX_TEST_PGPASSWORD"
psql_site() {
    psql -X -q -v ON_ERROR_STOP=1 -h "$BELVOX_TEST_PGHOST" -p "$BELVOX_TEST_PGPORT" \
        -U "$BELVOX_TEST_PGUSER" "$@"
}

PROGRAMMES=8
LEAD=25 # seconds from now to the first programme: the programs start meanwhile
first=$(($(date +%s) + LEAD))
hms() { date -d "@$1" +%H:%M:%S; }
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
inserts=""
for k in $(seq 0 $((PROGRAMMES - 1))); do
    s=$((first + 30 * k))
    inserts+="INSERT INTO b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz,over)
        VALUES ('T','P$((k + 1))','$(hms $s)','$(hms $((s + 20)))','$CHIME','00:00:20',100,
                '顺序播放','未播放','1','N');"
done
yesterday="$(date -d yesterday +%F)"

echo "bench_outage: $SITES sites, $PROGRAMMES programmes of 20 s every 30 s from $(hms "$first")"
for i in $(seq 1 "$SITES"); do
    folder="$WORK/site$i"
    mkdir -p "$folder/dat"
    psql_site -d postgres -c "CREATE DATABASE site$i" > /dev/null
    psql_site -d "site$i" -f "$HERE/resources/schema-postgresql.sql" > /dev/null
    psql_site -d "site$i" -c "UPDATE x_sjbsz SET xq1='T',xq2='T',xq3='T',xq4='T',xq5='T',xq6='T',xq7='T'" \
        -c "$inserts" > /dev/null
    cat > "$folder/belvox.ini" << EOF
[Judge]
strrqr=$yesterday
[Database]
driver=QPSQL
host=$BELVOX_TEST_PGHOST
port=$BELVOX_TEST_PGPORT
name=site$i
user=$BELVOX_TEST_PGUSER
EOF
    "$BELVOX" --headless --no-poweroff --data-dir "$folder" --audio-sink fakesink \
        2> "$folder/stderr.txt" &
    PIDS+=($!)
done

# The server goes while the third programme plays (5 s into it), and comes back.
halt_at=$((first + 60 + 5))
sleep $((halt_at - $(date +%s)))
"$HERE/scripts/pg-test-server.sh" halt "$WORK/pg"
halted=$(date +%s)
echo "server stopped at $(hms "$halted") for $OUTAGE s"

declare -A hadJournal
while [ "$(date +%s)" -lt $((halted + OUTAGE)) ]; do
    for i in $(seq 1 "$SITES"); do
        [ -f "$WORK/site$i/dat/schedule-writes.journal" ] && hadJournal[$i]=1
    done
    sleep 0.5
done
"$HERE/scripts/pg-test-server.sh" resume "$WORK/pg"
resumed_ns=$(date +%s%N)
resumed=$((resumed_ns / 1000000000))
echo "server started again at $(hms "$resumed")"

# Seconds from the server's start to each journal's removal.
declare -A replayed
last=$((first + 30 * (PROGRAMMES - 1) + 20 + 5))
while [ "$(date +%s)" -lt "$last" ] || [ ${#replayed[@]} -lt ${#hadJournal[@]} ]; do
    for i in "${!hadJournal[@]}"; do
        if [ -z "${replayed[$i]:-}" ] && [ ! -f "$WORK/site$i/dat/schedule-writes.journal" ]; then
            replayed[$i]=$(ms_since "$resumed_ns")
        fi
    done
    [ "$(date +%s)" -gt $((last + 120)) ] && break
    sleep 0.2
done
for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
wait 2> /dev/null || true
PIDS=()

outage_from=$(hms "$halted")
outage_to=$(hms "$resumed")
onTime=0 total=0 duringTotal=0 duringOnTime=0 lostMarks=0 lostEnds=0
for i in $(seq 1 "$SITES"); do
    folder="$WORK/site$i"
    logs=$(cat "$folder"/logs/asrun-*.csv 2> /dev/null || true)
    for k in $(seq 0 $((PROGRAMMES - 1))); do
        s=$(hms $((first + 30 * k)))
        e=$(hms $((first + 30 * k + 20)))
        name="P$((k + 1))"
        started=$(echo "$logs" | awk -F, -v n="$name" -v s="$s" \
            '$2=="start" && $4==n && substr($1,12,8)==s {c++} END {print c+0}')
        ended=$(echo "$logs" | awk -F, -v n="$name" -v e="$e" \
            '$2=="end" && $4==n && substr($1,12,8)==e && $0 !~ /迟了结束/ {c++} END {print c+0}')
        anyEnd=$(echo "$logs" | awk -F, -v n="$name" '$2=="end" && $4==n {c++} END {print c+0}')
        total=$((total + 1))
        good=0
        [ "$started" -ge 1 ] && [ "$ended" -ge 1 ] && good=1
        onTime=$((onTime + good))
        if [[ "$e" > "$outage_from" && "$s" < "$outage_to" ]]; then
            duringTotal=$((duringTotal + 1))
            duringOnTime=$((duringOnTime + good))
        fi
        [ "$anyEnd" -ge 1 ] || lostEnds=$((lostEnds + 1))
    done
    marked=$(psql_site -d "site$i" -tA -c "SELECT count(*) FROM b_sjbjr WHERE over='Y' AND bfzt='已播放'")
    lostMarks=$((lostMarks + PROGRAMMES - marked))
done

echo
echo "programmes whose window touched the outage, started and ended on time: $duringOnTime of $duringTotal"
echo "all programmes started and ended on time:                            $onTime of $total"
if [ ${#replayed[@]} -gt 0 ]; then
    sorted=$(printf '%s\n' "${replayed[@]}" | sort -n)
    n=$(echo "$sorted" | wc -l)
    p50=$(echo "$sorted" | sed -n "$(((n + 1) / 2))p")
    max=$(echo "$sorted" | tail -1)
    echo "journal replayed after the server came back: $n sites, p50 $p50 ms, max $max ms"
fi
echo "sites with a journal during the outage: ${#hadJournal[@]} of $SITES"
echo "rows lost: $lostMarks marks missing on the server, $lostEnds ends missing in the as-run logs"

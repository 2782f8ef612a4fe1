#!/usr/bin/env bash
# A district on one server: many headless sites (program folders), each with its own database
# on one private PostgreSQL 15 server on this machine, play a day of programmes compressed into
# a few minutes, and pass one midnight together.
#
#   bench/bench_district.sh [build-dir] [sites] [programmes]     (default: build 100 60)
#
# Every site plays the same day: programme k starts at 00:01:00 + 4k s and ends 3 s later, its
# source a 4-second tone (WAV and MP3 in turn, made here with GStreamer), played in real time
# into "fakesink sync=true", so the end tick cuts every programme off as a bell or a song is cut
# in a school. All sites start and end their programmes in the same second: the worst case of a
# district whose schools ring at the same times.
#
# The sites run under libfaketime with one shared offset (FAKETIME="+N"): the programs start on
# the previous evening, 60 s + 1 s a site before midnight, and the midnight roll-over of their
# day check (the clock, not a button) rebuilds today's schedule from the server at the same
# midnight for every site. CLOCK_MONOTONIC is left real; the wall-clock timers (timerfd on CLOCK_REALTIME)
# are moved by libfaketime.
#
# Printed:
#   - start and end lateness p50/p99/max across all sites (all programmes, and from the tenth
#     on: the first seconds of the day are when every program plays its first WAV and its first
#     MP3 at the same moment as all the others, loading its decoders on a machine that runs a
#     hundred of them), from each site's as-run lines as the
#     program logs them (logging category belvox.asrun on standard error, stamped to the
#     millisecond with QT_MESSAGE_PATTERN; the CSV files hold whole seconds and are checked to
#     hold every start and end), against the programmes' start and end times;
#   - the server's CPU time over the programmes (postgres processes, from /proc: the
#     postmaster's own and its children's, live and ended) and over the midnight rebuild;
#   - the rebuild at midnight: from 00:00:00 to each site's "rebuild" line (the day check runs
#     every 6 s, so up to 6 s of it is that interval, by design), p50/p99/max;
#   - the sites' own CPU time and resident memory, and how long the start of all sites took.
#
# Left out: a PA computer of each school's own: here all the sites' players share this
# machine's 2 cores (with whatever else runs on it), so their lateness is that of a hundred
# players on two cores, far worse than one school's computer meets; the server's own share is
# measured apart. The network (the server is on 127.0.0.1, so no latency or loss between school
# and server); sound devices (fakesink); the window (headless); disk writes of a real server
# (the test cluster runs with fsync off); a server outage (another benchmark); and a real day's
# hours of idle time between programmes. The machine is shared (2 cores): the figures of a busy
# moment are figures of a busy machine, which a PA computer also meets; run it twice to see.
set -euo pipefail

BUILD="${1:-build}"
SITES="${2:-100}"
PROGRAMMES="${3:-60}"
STEP=4     # seconds from one programme's start to the next
WARM=10    # programmes after which every site has played each kind of file at least once
WINDOW=3   # seconds a programme's window lasts
TONE=4     # seconds of each tone: longer than the window
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$(cd "$BUILD" && pwd)/bin/belvox"
PG_BIN="${PG_BIN:-/usr/lib/postgresql/15/bin}"
LIBFAKETIME="${LIBFAKETIME:-/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1}"

[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }
[ -r "$LIBFAKETIME" ] || { echo "libfaketime is missing (scripts/install-deps.sh)" >&2; exit 1; }

WORK="$(mktemp -d /tmp/belvox-district.XXXXXX)"
# The server's folder is its own: the server runs as another user, who cannot enter WORK.
PGDIR="$(mktemp -d /tmp/belvox-district-pg.XXXXXX)"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2> /dev/null || true; done
    "$ROOT/scripts/pg-test-server.sh" stop "$PGDIR" > /dev/null 2>&1 || true
    if [ -n "${BELVOX_BENCH_KEEP:-}" ]; then
        echo "kept: $WORK"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT

echo "bench_district: $SITES sites, $PROGRAMMES programmes each, on one PostgreSQL 15 server"
"$ROOT/scripts/pg-test-server.sh" start "$PGDIR"
# shellcheck disable=SC1091
. "$PGDIR/env"
export PGPASSWORD="$BELVOX_TEST_PGPASSWORD"
psql_site() {
    "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$BELVOX_TEST_PGHOST" -p "$BELVOX_TEST_PGPORT" \
        -U "$BELVOX_TEST_PGUSER" "$@"
}

# The tones.
gst-launch-1.0 -q audiotestsrc num-buffers=$((TONE * 44100 / 1024)) samplesperbuffer=1024 \
    freq=660 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! wavenc \
    ! filesink location="$WORK/tone.wav"
gst-launch-1.0 -q audiotestsrc num-buffers=$((TONE * 44100 / 1024)) samplesperbuffer=1024 \
    freq=880 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! lamemp3enc \
    ! filesink location="$WORK/tone.mp3"

# The day, the same for every site: programme pNN at its time, every weekday.
programme_start() { echo $((60 + $1 * STEP)); } # seconds after midnight
hms() { printf '%02d:%02d:%02d' $(($1 / 3600)) $(($1 % 3600 / 60)) $(($1 % 60)); }
{
    for k in $(seq 0 $((PROGRAMMES - 1))); do
        start=$(programme_start "$k")
        source="$WORK/tone.wav"
        [ $((k % 2)) -eq 1 ] && source="$WORK/tone.mp3"
        printf "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) values('district','p%02d','%s','%s','%s','00:00:0%d',80,'顺序播放','未播放','1');\n" \
            "$k" "$(hms "$start")" "$(hms $((start + WINDOW)))" "$source" "$TONE"
    done
    echo "update x_sjbsz set xq1='district',xq2='district',xq3='district',xq4='district',xq5='district',xq6='district',xq7='district';"
} > "$WORK/day.sql"

echo "making $SITES site databases ..."
made_at=$(date +%s.%N)
for i in $(seq 1 "$SITES"); do
    site=$(printf 'site%03d' "$i")
    psql_site -d postgres -c "CREATE DATABASE $site"
    psql_site -d "$site" -f "$ROOT/resources/schema-postgresql.sql" -f "$WORK/day.sql" > /dev/null
    mkdir -p "$WORK/$site"
    cat > "$WORK/$site/belvox.ini" << EOF
[Database]
driver=QPSQL
host=$BELVOX_TEST_PGHOST
port=$BELVOX_TEST_PGPORT
name=$site
user=$BELVOX_TEST_PGUSER
password=
EOF
done
echo "  made in $(awk -v a="$made_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"

# The shared clock: the sites start on the evening before DAY, with time to start them all.
DAY="$(date -u -d 'today + 2 days' +%F)"
BEFORE_MIDNIGHT=$((60 + SITES))
midnight_real=$(($(date +%s) + BEFORE_MIDNIGHT))
midnight_fake=$(date -d "$DAY 00:00:00" +%s)
OFFSET=$((midnight_fake - midnight_real))
wait_until_fake() { # seconds after the fake midnight
    local target=$((midnight_real + $1)) now
    now=$(date +%s.%N)
    awk -v t="$target" -v n="$now" 'BEGIN { exit !(t > n) }' &&
        sleep "$(awk -v t="$target" -v n="$now" 'BEGIN { printf "%.3f", t - n }')"
    return 0
}

# CPU ticks of the server: the postmaster with its ended children, and the live children.
server_ticks() {
    local postmaster total=0 pid
    postmaster=$(head -1 "$PGDIR/data/postmaster.pid")
    total=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$postmaster/stat")
    for pid in $(pgrep -P "$postmaster"); do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2> /dev/null || echo 0)))
    done
    echo "$total"
}
sites_ticks() {
    local total=0 pid
    for pid in "${PIDS[@]}"; do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2> /dev/null || echo 0)))
    done
    echo "$total"
}
TICKS=$(getconf CLK_TCK)
seconds_of() { awk -v d="$1" -v t="$TICKS" 'BEGIN { printf "%.2f", d / t }'; }

echo "starting $SITES headless sites ..."
launch_at=$(date +%s.%N)
for i in $(seq 1 "$SITES"); do
    site="$WORK/$(printf 'site%03d' "$i")"
    LD_PRELOAD="$LIBFAKETIME" FAKETIME="$(printf '%+d' "$OFFSET")" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        QT_MESSAGE_PATTERN='%{time yyyy-MM-dd HH:mm:ss.zzz} %{category}: %{message}' \
        "$BIN" --headless --data-dir "$site" --audio-sink "fakesink sync=true" --no-poweroff \
        2> "$site/stderr.log" &
    PIDS+=($!)
done
# Started: every site has said that it runs (its database opened, the evening's schedule read).
while :; do
    up=$( (grep -l 'belvox: running headless' "$WORK"/site*/stderr.log 2> /dev/null || true) | wc -l)
    [ "$up" -ge "$SITES" ] && break
    if [ "$(date +%s)" -ge "$midnight_real" ]; then
        echo "  only $up of $SITES sites had started by midnight" >&2
        break
    fi
    sleep 0.5
done
echo "  all started in $(awk -v a="$launch_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s (each program started, its database opened, the evening's schedule read)"
dead=0
for pid in "${PIDS[@]}"; do kill -0 "$pid" 2> /dev/null || dead=$((dead + 1)); done
[ "$dead" -eq 0 ] || echo "  $dead sites ended early (see their stderr.log)" >&2

wait_until_fake -10
server_midnight0=$(server_ticks)
wait_until_fake 30
server_midnight1=$(server_ticks)
wait_until_fake 55
server0=$(server_ticks)
sites0=$(sites_ticks)
last_end=$(($(programme_start $((PROGRAMMES - 1))) + WINDOW))
echo "playing: 00:01:00 to $(hms "$last_end") (the sites' clock) ..."
wait_until_fake $((last_end + 5))
server1=$(server_ticks)
sites1=$(sites_ticks)
rss_kib=0
for pid in "${PIDS[@]}"; do
    rss_kib=$((rss_kib + $(awk '/VmRSS/ { print $2 }' "/proc/$pid/status" 2> /dev/null || echo 0)))
done
for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
for pid in "${PIDS[@]}"; do wait "$pid" 2> /dev/null || true; done
PIDS=()

# The figures.
percentiles() { # a file of numbers: n, p50, p99, max
    sort -n "$1" | awk '{ v[NR] = $1 }
        END {
            if (NR == 0) { print "none"; exit }
            p50 = v[int(0.50 * NR + 0.999999)]; p99 = v[int(0.99 * NR + 0.999999)]
            printf "n=%d p50 %d ms, p99 %d ms, max %d ms", NR, p50, p99, v[NR]
        }'
}
: > "$WORK/start.ms"
: > "$WORK/end.ms"
: > "$WORK/start-warm.ms"
: > "$WORK/end-warm.ms"
: > "$WORK/rebuild.ms"
for log in "$WORK"/site*/stderr.log; do
    awk -v day="$DAY" -v step="$STEP" -v window="$WINDOW" -v dir="$WORK" -v warm="$WARM" '
        function ms(t,   h, m, s) { split(t, h, ":"); return ((h[1] * 60 + h[2]) * 60 + h[3]) * 1000 }
        $1 == day && $3 == "belvox.asrun:" {
            at = ms($2)
            if ($4 == "rebuild") { print at >> (dir "/rebuild.ms"); next }
            if ($4 != "start" && $4 != "end") next
            if ($6 !~ /^p[0-9]+$/) next
            k = substr($6, 2) + 0
            due = (60 + k * step + ($4 == "end" ? window : 0)) * 1000
            print at - due >> (dir "/" $4 ".ms")
            if (k >= warm) print at - due >> (dir "/" $4 "-warm.ms")
        }' "$log"
done
expected=$((SITES * PROGRAMMES))
csv_starts=$(cat "$WORK"/site*/logs/asrun-"$DAY".csv 2> /dev/null | grep -c ',start,district,' || true)
csv_ends=$(cat "$WORK"/site*/logs/asrun-"$DAY".csv 2> /dev/null | grep -c ',end,district,' || true)
failures=$(cat "$WORK"/site*/logs/asrun-"$DAY".csv 2> /dev/null | grep -c ',failure,' || true)

echo
echo "results ($SITES sites x $PROGRAMMES programmes = $expected; day $DAY on the sites' clock)"
echo "  starts logged: $(wc -l < "$WORK/start.ms") on standard error, $csv_starts in the as-run files"
echo "  ends logged:   $(wc -l < "$WORK/end.ms") on standard error, $csv_ends in the as-run files"
echo "  failure lines: $failures"
skips=$(cat "$WORK"/site*/logs/asrun-"$DAY".csv 2> /dev/null | grep -c ',skip,district,' || true)
echo "  programmes skipped (never started): $skips"
echo "  start lateness, all:          $(percentiles "$WORK/start.ms")"
echo "  end lateness, all:            $(percentiles "$WORK/end.ms")"
echo "  start lateness, from p$WARM on: $(percentiles "$WORK/start-warm.ms")"
echo "  end lateness, from p$WARM on:   $(percentiles "$WORK/end-warm.ms")"
echo "  rebuild at midnight, from 00:00:00 to the site's rebuild line: $(percentiles "$WORK/rebuild.ms") (day check every 6 s)"
play_seconds=$((last_end + 5 - 55))
echo "  server CPU over the programmes ($play_seconds s): $(seconds_of $((server1 - server0))) s"
echo "  server CPU from 23:59:50 to 00:00:30 (the midnight rebuild): $(seconds_of $((server_midnight1 - server_midnight0))) s"
echo "  sites' CPU over the programmes: $(seconds_of $((sites1 - sites0))) s in all, $(awk -v d=$((sites1 - sites0)) -v t="$TICKS" -v n="$SITES" -v s="$play_seconds" 'BEGIN { printf "%.2f", 100 * d / t / n / s }') % of one core a site"
echo "  sites' resident memory at the end: $((rss_kib / 1024)) MiB in all, $((rss_kib / 1024 / SITES)) MiB a site"

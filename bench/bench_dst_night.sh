#!/bin/sh
# The idle program through the night of the change to summer time against an ordinary night:
# `belvox --headless` under faketime from 01:00 (Europe/Berlin) with the day's programme at
# 02:30, which on 2026-03-29 lies in the hour the clock leaves out, and on 2026-03-22 does
# not. Prints the CPU share of each over SECONDS and the poll() calls of three seconds of
# strace: a timer that fires in a loop shows as a share of a core and thousands of polls.
#
# bench/bench_dst_night.sh BUILD_DIR [SECONDS (default 20)]
set -eu
BUILD=$(cd "$1" && pwd)
SECS=${2:-20}
BIN="$BUILD/bin/belvox"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

for tool in faketime strace; do
    command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

night() {
    # night NAME "YYYY-MM-DD HH:MM:SS"
    dir="$WORK/$1"
    mkdir -p "$dir/dat"
    cp "$BUILD/bin/dat/qrtDemo.db" "$BUILD/bin/dat/chime.wav" "$dir/dat/"
    sqlite3 "$dir/dat/qrtDemo.db" "update x_sjbsz set xq7='T';
        insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) values
        ('T','夜间','02:30:00','03:10:00','dat/chime.wav','00:00:04',80,'顺序播放','未播放','1')"
    printf '[Judge]\nstrrqr=2000-01-01\n' >"$dir/belvox.ini"
    # The monotonic clock stays real: GStreamer and Qt's timers run on it.
    TZ=Europe/Berlin FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f "@$2" "$BIN" --headless \
        --no-poweroff --data-dir "$dir" --audio-sink fakesink >"$dir/out.log" 2>&1 &
    wrapper=$!
    sleep 3
    pid=$(pgrep -P $wrapper | head -1 || true)
    [ -n "$pid" ] || pid=$wrapper
    t0=$(awk '{print $14+$15}' /proc/$pid/stat)
    sleep "$SECS"
    t1=$(awk '{print $14+$15}' /proc/$pid/stat)
    hz=$(getconf CLK_TCK)
    polls=$(timeout 3 strace -f -c -p "$pid" -e trace=poll,ppoll 2>&1 |
        awk '$NF=="total" {print $(NF-1)}')
    kill "$pid"
    wait $wrapper 2>/dev/null || true
    printf '%-34s CPU %6.2f %% of a core, %s poll() calls in 3 s\n' "$1 ($2)" \
        "$(echo "scale=4; ($t1-$t0)*100/$hz/$SECS" | bc)" "${polls:-0}"
}

echo "idle belvox --headless, $SECS s a night, load average $(cut -d' ' -f1-3 /proc/loadavg)"
night "spring-gap night" "2026-03-29 01:00:00"
night "ordinary night" "2026-03-22 01:00:00"

#!/usr/bin/env bash
# The program with its window, idle (a programme due later today, so that the banner counts
# down every second), under Xvfb with openbox: CPU share, wakeups per second (context switches
# of all its threads) and resident memory over a number of seconds (default 60), next to the
# same figures for the headless program. Goal for the window: < 0.1 % CPU, < 10 wakeups/s.
# Leaves out: a real desktop's compositor and tray, a sound server, the X server's own share.
# Usage: bench/bench_window_idle.sh [build-dir] [seconds]
set -euo pipefail
BUILD="${1:-build}"
SECONDS_IDLE="${2:-60}"
BIN="$BUILD/bin/belvox"
[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }
WORK="$(mktemp -d)"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# A display of our own.
DISPLAY_NO=$(( 100 + RANDOM % 800 ))
Xvfb ":$DISPLAY_NO" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
sleep 1
DISPLAY=":$DISPLAY_NO" openbox >/dev/null 2>&1 &
PIDS+=($!)
sleep 1

# A program folder whose day has a programme two hours from now.
prepare() {
    local dir="$1"
    mkdir -p "$dir/dat"
    cp "$BUILD/bin/dat/qrtDemo.db" "$BUILD/bin/dat/chime.wav" "$dir/dat/"
    printf '[Judge]\nstrrqr=2000-01-01\n' >"$dir/belvox.ini"
    local start end
    start=$(date -d '+2 hours' +%H:%M:%S)
    end=$(date -d '+2 hours 5 minutes' +%H:%M:%S)
    if [[ "$start" > "$(date +%H:%M:%S)" && "$end" > "$start" ]]; then
        sqlite3 "$dir/dat/qrtDemo.db" "update x_sjbsz set xq1='示例时间表',xq2='示例时间表',\
xq3='示例时间表',xq4='示例时间表',xq5='示例时间表',xq6='示例时间表',xq7='示例时间表';\
insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) values('示例时间表',\
'下午铃声','$start','$end','dat/chime.wav','00:00:03',100,'顺序播放','未播放','1');"
    else
        echo "(too close to midnight: no programme ahead, the banner does not count down)"
    fi
}

# CPU ticks and context switches of all threads of a process.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Context switches of each thread of a process, "tid count" a line.
switches() {
    local task
    for task in /proc/"$1"/task/*; do
        awk -v t="${task##*/}" '/^(voluntary|nonvoluntary)_ctxt_switches/ {n += $2}
            END {print t, n}' "$task/status" 2>/dev/null || true
    done
}
# The switches between two snapshots: a thread seen in both counts its growth, one started
# in between counts whole; one that ended in between is lost (worker threads that expire).
switchesBetween() {
    awk 'NR == FNR {before[$1] = $2; next} {n += $2 - ($1 in before ? before[$1] : 0)}
         END {print n + 0}' "$1" "$2"
}

measure() {
    local name="$1" pid="$2"
    local hz t0 t1 rss threads
    hz=$(getconf CLK_TCK)
    t0=$(ticks "$pid"); switches "$pid" >"$WORK/$name.0"
    sleep "$SECONDS_IDLE"
    t1=$(ticks "$pid"); switches "$pid" >"$WORK/$name.1"
    rss=$(awk '/VmRSS/ {print $2, $3}' "/proc/$pid/status")
    threads=$(ls "/proc/$pid/task" | wc -l)
    awk -v n="$name" -v dt=$((t1 - t0)) -v ds="$(switchesBetween "$WORK/$name.0" "$WORK/$name.1")" -v hz="$hz" -v s="$SECONDS_IDLE" \
        -v rss="$rss" -v th="$threads" 'BEGIN {
        printf "%-9s CPU %.3f %% of one core, %.1f wakeups/s, resident %s, %d threads\n",
               n, 100 * dt / hz / s, ds / s, rss, th }'
}

WINDOW_DIR="$WORK/window"
HEADLESS_DIR="$WORK/headless"
prepare "$WINDOW_DIR"
prepare "$HEADLESS_DIR"

DISPLAY=":$DISPLAY_NO" QT_QPA_PLATFORM=xcb "$BIN" --data-dir "$WINDOW_DIR" \
    --audio-sink fakesink --no-poweroff 2>/dev/null &
WINDOW_PID=$!
PIDS+=("$WINDOW_PID")
"$BIN" --headless --data-dir "$HEADLESS_DIR" --audio-sink fakesink --no-poweroff 2>/dev/null &
HEADLESS_PID=$!
PIDS+=("$HEADLESS_PID")
# Started, maximised, the day built and checked.
sleep 5

echo "idle over ${SECONDS_IDLE} s, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start:"
measure window "$WINDOW_PID" &
M1=$!
measure headless "$HEADLESS_PID" &
M2=$!
wait "$M1" "$M2"
echo "goal for the window: < 0.1 % CPU, < 10 wakeups/s"

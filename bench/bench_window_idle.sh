#!/usr/bin/env bash
# The program with its window, idle (a programme due later today, so that the banner counts
# down every second), under Xvfb with openbox: CPU share (run time of all its threads from the
# scheduler's statistics, in nanoseconds, rather than the 10 ms ticks of utime/stime), wakeups
# per second (context switches of all its threads) and resident memory over a number of
# seconds (default 60), next to the same figures for the headless program, in a number of runs
# (default 3), then the median and the spread of the runs. The machine's load average is
# printed with every run: on a shared machine a busy moment makes the same work cost more.
# Goal for the window: < 0.1 % CPU, < 10 wakeups/s.
# Leaves out: a real desktop's compositor and tray, a sound server, the X server's own share.
# Usage: bench/bench_window_idle.sh [build-dir] [seconds] [runs]
set -euo pipefail
BUILD="${1:-build}"
SECONDS_IDLE="${2:-60}"
RUNS="${3:-3}"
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

# Run time (ns) and context switches of each thread of a process, "tid ns switches" a line.
threadStats() {
    local task
    for task in /proc/"$1"/task/*; do
        awk -v t="${task##*/}" -v ns="$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)" \
            '/^(voluntary|nonvoluntary)_ctxt_switches/ {n += $2} END {print t, ns, n}' \
            "$task/status" 2>/dev/null || true
    done
}
# Growth between two snapshots, "ns switches": a thread seen in both counts its growth, one
# started in between counts whole; one that ended in between is lost (worker threads that
# expire).
growth() {
    awk 'NR == FNR {ns[$1] = $2; sw[$1] = $3; next}
         {dns += $2 - ($1 in ns ? ns[$1] : 0); dsw += $3 - ($1 in sw ? sw[$1] : 0)}
         END {print dns + 0, dsw + 0}' "$1" "$2"
}

# One run: "name cpu% wakeups/s rss-kB threads" on standard output.
measure() {
    local name="$1" pid="$2" run="$3"
    threadStats "$pid" >"$WORK/$name.$run.0"
    sleep "$SECONDS_IDLE"
    threadStats "$pid" >"$WORK/$name.$run.1"
    read -r dns dsw < <(growth "$WORK/$name.$run.0" "$WORK/$name.$run.1")
    awk -v n="$name" -v dns="$dns" -v dsw="$dsw" -v s="$SECONDS_IDLE" \
        -v rss="$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")" \
        -v th="$(ls "/proc/$pid/task" | wc -l)" \
        'BEGIN { printf "%s %.4f %.2f %d %d\n", n, 100 * dns / 1e9 / s, dsw / s, rss, th }'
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

for run in $(seq 1 "$RUNS"); do
    load="$(cut -d' ' -f1-3 /proc/loadavg)"
    measure window "$WINDOW_PID" "$run" >"$WORK/w.$run" &
    M1=$!
    measure headless "$HEADLESS_PID" "$run" >"$WORK/h.$run" &
    M2=$!
    wait "$M1" "$M2"
    cat "$WORK/w.$run" "$WORK/h.$run" | awk -v r="$run" -v s="$SECONDS_IDLE" -v l="$load" '{
        printf "run %d over %d s, load average %s: %-8s CPU %.3f %% of one core, %5.1f wakeups/s, resident %d kB, %d threads\n",
               r, s, l, $1, $2, $3, $4, $5 }'
done
# Median and spread (lowest to highest) of the runs.
for name in window headless; do
    cat "$WORK"/"${name:0:1}".* | sort -k2,2g | awk -v n="$name" '
        {cpu[NR] = $2} END {printf "%-8s CPU median %.3f %% (%.3f to %.3f)", n, cpu[int((NR + 1) / 2)], cpu[1], cpu[NR]}'
    cat "$WORK"/"${name:0:1}".* | sort -k3,3g | awk '
        {w[NR] = $3} END {printf ", wakeups/s median %.1f (%.1f to %.1f)\n", w[int((NR + 1) / 2)], w[1], w[NR]}'
done
echo "goal for the window: < 0.1 % CPU, < 10 wakeups/s"

#!/usr/bin/env bash
# The headless program's CPU share and resident memory while idle (no programme due) for a
# given number of seconds (default 60). Usage: bench/bench_headless_idle.sh [build-dir] [seconds]
set -euo pipefail
BUILD="${1:-build}"
SECONDS_IDLE="${2:-60}"
BIN="$BUILD/bin/belvox"
[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }
DIR="$(mktemp -d)"
trap 'kill "$PID" 2>/dev/null || true; rm -rf "$DIR"' EXIT
mkdir -p "$DIR/dat"
cp "$BUILD/bin/dat/qrtDemo.db" "$BUILD/bin/dat/chime.wav" "$DIR/dat/"
"$BIN" --headless --data-dir "$DIR" --audio-sink fakesink 2>/dev/null &
PID=$!
sleep 3
TICKS=$(getconf CLK_TCK)
read -r u0 s0 < <(awk '{print $14, $15}' "/proc/$PID/stat")
sleep "$SECONDS_IDLE"
read -r u1 s1 < <(awk '{print $14, $15}' "/proc/$PID/stat")
RSS=$(awk '/VmRSS/ {print $2, $3}' "/proc/$PID/status")
HWM=$(awk '/VmHWM/ {print $2, $3}' "/proc/$PID/status")
CPU=$(awk -v d=$(( (u1 + s1) - (u0 + s0) )) -v t="$TICKS" -v s="$SECONDS_IDLE" \
    'BEGIN { printf "%.3f", 100 * d / t / s }')
echo "headless idle over ${SECONDS_IDLE} s: CPU ${CPU} % of one core, resident ${RSS} (peak ${HWM})"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a while (default
# 300 seconds) from seeds made with ffmpeg (small MP3 and WMA files of every kind the readers
# meet), small song-list files and small calendars. Crashes are written to
# build-fuzz/fuzz/crashes/.
#
# scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-300}"
BUILD=build-fuzz
if ! command -v clang++ > /dev/null; then
    echo "fuzz.sh: needs clang with its libFuzzer runtime (apt-get install clang)" >&2
    exit 2
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBELVOX_CORE_ONLY=ON -DBELVOX_FUZZ=ON
cmake --build "$BUILD" -j"$(nproc)" --target fuzz_mpegaudiolength fuzz_asflength \
    fuzz_songlistfile fuzz_calendarfile

# Seeds: small files of every kind the readers meet.
SEEDS="$BUILD/fuzz/seeds"
if [ ! -d "$SEEDS" ]; then
    mkdir -p "$SEEDS/mpeg" "$SEEDS/asf"
    tone=(-f lavfi -i "sine=frequency=440:duration=0.15")
    ff() { ffmpeg -v error -y "${tone[@]}" "$@"; }
    ff -ac 2 -c:a libmp3lame -b:a 128k "$SEEDS/mpeg/cbr-info-lame.mp3"
    ff -ac 2 -c:a libmp3lame -q:a 2 "$SEEDS/mpeg/vbr-xing-lame.mp3"
    ff -ac 2 -c:a libmp3lame -q:a 2 -write_xing 0 "$SEEDS/mpeg/vbr-plain.mp3"
    ff -ac 1 -ar 22050 -c:a libmp3lame -b:a 32k "$SEEDS/mpeg/mpeg2-mono.mp3"
    ff -ac 1 -ar 8000 -c:a libmp3lame -b:a 8k -write_id3v1 1 "$SEEDS/mpeg/mpeg25-id3v1.mp3"
    ff -ac 2 -c:a mp2 -b:a 64k "$SEEDS/mpeg/layer2.mp2"
    ffmpeg -v error -y -f lavfi -i "testsrc=size=16x16" -frames:v 1 "$SEEDS/cover.png"
    ffmpeg -v error -y -i "$SEEDS/mpeg/vbr-plain.mp3" -i "$SEEDS/cover.png" -map 0:a -map 1 \
        -c copy -id3v2_version 3 "$SEEDS/mpeg/cover.mp3"
    rm "$SEEDS/cover.png"
    ff -ac 2 -c:a wmav2 -b:a 64k "$SEEDS/asf/tone.wma"
fi
# Song-list files: one song, two songs of which one is empty, a header in GB18030.
if [ ! -d "$SEEDS/qv" ]; then
    mkdir -p "$SEEDS/qv"
    printf '16aa1\r\na.mp3\r\n10\r\n0123456789' > "$SEEDS/qv/one.qv"
    printf '23aa2\r\nb.wav\r\n0\r\nc.mid\r\n4\r\nMThd' > "$SEEDS/qv/two.qv"
    printf '18aa1\r\n\xc9\xcf\xbf\xce\xc1\xe5.mp3\r\n3\r\nabc' > "$SEEDS/qv/gb18030.qv"
fi

# Calendars: an all-day range, a repetition with exceptions and a moved instance, a timed event.
if [ ! -d "$SEEDS/ics" ]; then
    mkdir -p "$SEEDS/ics"
    printf 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART;VALUE=DATE:20261001\r\nDTEND;VALUE=DATE:20261008\r\nSUMMARY:National\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n' \
        > "$SEEDS/ics/range.ics"
    printf 'BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:s\r\nDTSTART;VALUE=DATE:20260907\r\nRRULE:FREQ=WEEKLY;COUNT=9;BYDAY=MO,WE\r\nEXDATE;VALUE=DATE:20260914,20260916\r\nRDATE;VALUE=DATE:20261225\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID;VALUE=DATE:20260921\r\nDTSTART;VALUE=DATE:20260922\r\nDURATION:P2D\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n' \
        > "$SEEDS/ics/repeat.ics"
    printf 'BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:t\r\nDTSTART;TZID=Asia/Shanghai:20260910T083000\r\nRRULE:FREQ=YEARLY\r\nSTATUS:CANCELLED\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n' \
        > "$SEEDS/ics/timed.ics"
fi

mkdir -p "$BUILD/fuzz/crashes"
run() { # target, seeds, largest input
    mkdir -p "$BUILD/fuzz/corpus-$1"
    "$BUILD/fuzz/$1" -max_total_time="$SECONDS_PER_TARGET" -max_len="$3" \
        -artifact_prefix="$BUILD/fuzz/crashes/$1-" -print_final_stats=1 \
        "$BUILD/fuzz/corpus-$1" "$2"
}
run fuzz_mpegaudiolength "$SEEDS/mpeg" 65536
run fuzz_asflength "$SEEDS/asf" 16384
run fuzz_songlistfile "$SEEDS/qv" 16384
run fuzz_calendarfile "$SEEDS/ics" 16384

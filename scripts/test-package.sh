#!/usr/bin/env bash
# The Debian package as a school's IT person meets it: made (scripts/package.sh), installed
# with apt, `belvox --version`, the installed files, the system unit's command line as its
# user, and a short headless day from the installed paths as an unprivileged user; removed
# again at the end. Needs root (apt); CI runs it from scripts/test.sh.
#
# Not run as root, it says so and ends with status 0, unless BELVOX_TEST_PACKAGE_REQUIRED is
# set (as .ci/run sets it): then that is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
say() { echo "test-package: $*" >&2; }
fail() {
    say "FAILED: $*"
    exit 1
}

if [ "$(id -u)" -ne 0 ]; then
    if [ -n "${BELVOX_TEST_PACKAGE_REQUIRED:-}" ]; then
        fail "installing the package needs root"
    fi
    say "NOT RUN: installing the package needs root (run scripts/test.sh as root to test it)"
    exit 0
fi
if dpkg-query -W -f='${Status}' belvox 2> /dev/null | grep -q "ok installed"; then
    fail "a belvox package is installed already; remove it first (apt remove belvox)"
fi
# The service's folder is removed at the end: one that is there already may be a school's data,
# which the package keeps when it is removed.
if [ -e /var/lib/belvox ]; then
    fail "/var/lib/belvox is there already (the data of an earlier installation?); move it away first"
fi

started=$(date +%s)
scripts/package.sh "$BUILD_DIR" > /dev/null
deb="$(ls "$BUILD_DIR"/belvox_*.deb)"
say "made $deb in $(($(date +%s) - started)) s"

work="$(mktemp -d /tmp/belvox-package.XXXXXX)"
chmod 755 "$work" # the test user's home is in it
cleanup() {
    [ -n "${pid:-}" ] && kill "$pid" 2> /dev/null || true
    if dpkg-query -W belvox > /dev/null 2>&1; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q belvox > /dev/null || true
    fi
    rm -rf "$work" /var/lib/belvox
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$(realpath "$deb")" > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt could not install $deb"; }

# The program, its version and its files where the package puts them.
[ "$(command -v belvox)" = /usr/bin/belvox ] || fail "belvox is not /usr/bin/belvox"
version="$(belvox --version)"
[ "$version" = "belvox $(sed -n 's/^project(Belvox VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
    fail "belvox --version says '$version'"
for f in /usr/share/belvox/dat/qrtDemo.db /usr/share/belvox/dat/chime.wav \
    "/usr/share/belvox/操作说明/Belvox操作说明.html" /usr/share/applications/belvox.desktop \
    /usr/share/icons/hicolor/48x48/apps/belvox.png /usr/lib/systemd/system/belvox.service \
    /usr/lib/systemd/user/belvox.service; do
    [ -f "$f" ] || fail "$f is not installed"
done
# (A minimal system may leave man pages and documents out when installing.)
contents="$(dpkg-deb -c "$deb")"
for f in ./usr/share/man/man1/belvox.1.gz ./usr/share/doc/belvox/README.md; do
    grep -q " $f\$" <<< "$contents" || fail "$f is not in the package"
done
desktop-file-validate /usr/share/applications/belvox.desktop || fail "the desktop entry"
grep -q '^ExecStart=/usr/bin/belvox --headless --data-dir /var/lib/belvox$' \
    /usr/lib/systemd/system/belvox.service || fail "the system unit's ExecStart"
systemd-analyze verify /usr/lib/systemd/system/belvox.service 2>&1 | tee "$work/verify" >&2
[ ! -s "$work/verify" ] || fail "systemd-analyze verify on the installed system unit"
id -nG belvox | grep -qw audio || fail "the service's user belvox is missing or not in audio"

# Becomes a user and runs a command in this very process: run it in a subshell, "( as ...)",
# whose pid is then the program's own (so that a signal to $! reaches the program).
as() {
    local who="$1" group
    shift
    group="$(id -g "$who")"
    cd /
    exec env -u XDG_RUNTIME_DIR HOME="${HOME_OF:-/nonexistent}" \
        setpriv --reuid="$who" --regid="$group" --init-groups -- "$@"
}

# The system unit's command line as its user, on the empty folder systemd makes for it.
install -d -m 0750 -o belvox -g belvox /var/lib/belvox
(as belvox /usr/bin/belvox --headless --data-dir /var/lib/belvox --audio-sink fakesink \
    --no-poweroff) > /dev/null 2> "$work/service.err" &
pid=$!
for _ in $(seq 100); do
    grep -q "running headless" "$work/service.err" && break
    sleep 0.2
done
kill -TERM "$pid" 2> /dev/null || true
wait "$pid" || fail "the service's command line ended with status $? ($(cat "$work/service.err"))"
pid=
[ "$(stat -c %U /var/lib/belvox/dat/qrtDemo.db)" = belvox ] ||
    fail "the service's folder did not get the delivered database"

# A short headless day from the installed program as an unprivileged user: the first start
# gives the user's data folder the delivered database; a programme that rings the delivered
# chime (a path relative to the folder) a few seconds on plays, ends and is logged.
user=belvox-test
if ! id "$user" > /dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
fi
home="$work/home"
install -d -m 0700 -o "$user" "$home"
as_user() { (HOME_OF="$home" as "$user" "$@"); }
folder="$home/.local/share/belvox"
as_user belvox --version > /dev/null
(HOME_OF="$home" as "$user" belvox --headless --no-poweroff --audio-sink fakesink) \
    > /dev/null 2> "$work/first.err" &
pid=$!
for _ in $(seq 100); do
    grep -q "running headless" "$work/first.err" && break
    sleep 0.2
done
kill -TERM "$pid" 2> /dev/null || true
wait "$pid" || fail "the first start ended with status $? ($(cat "$work/first.err"))"
pid=
[ -f "$folder/dat/qrtDemo.db" ] && [ -f "$folder/dat/chime.wav" ] ||
    fail "the user's data folder did not get the delivered database ($(cat "$work/first.err"))"

start="$(date -d '+6 seconds' +%H:%M:%S)"
end="$(date -d '+9 seconds' +%H:%M:%S)"
[[ "$end" > "$start" ]] || fail "too close to midnight to try a day"
as_user sqlite3 "$folder/dat/qrtDemo.db" "update x_sjbsz set xq$(date +%u)='示例时间表';
    insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) values
    ('示例时间表','试铃','$start','$end','dat/chime.wav','00:00:03',80,'顺序播放','未播放','1')"
printf '[Judge]\nstrrqr=2000-01-01\n' | as_user tee "$folder/belvox.ini" > /dev/null
(HOME_OF="$home" as "$user" belvox --headless --no-poweroff \
    --audio-sink "audioconvert ! wavenc ! filesink location=$home/out.wav") > /dev/null 2> "$work/day.err" &
pid=$!
log="$folder/logs/asrun-$(date +%F).csv"
for _ in $(seq 150); do
    grep -q ",end,示例时间表,试铃," "$log" 2> /dev/null && break
    sleep 0.2
done
kill -TERM "$pid" 2> /dev/null || true
wait "$pid" || fail "the day ended with status $? ($(cat "$work/day.err"))"
pid=
grep -q ",start,示例时间表,试铃,dat/chime.wav," "$log" || fail "no start in $log: $(cat "$log")"
grep -q ",end,示例时间表,试铃," "$log" || fail "no end in $log: $(cat "$log")"
tail -n 1 "$log" | grep -q ",shutdown," || fail "no shutdown line last in $log"
! grep -q ",failure," "$log" || fail "a failure in $log: $(grep ,failure, "$log")"
[ "$(stat -c %s "$home/out.wav")" -gt 100000 ] || fail "no sound came out"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q belvox > /dev/null || fail "apt remove"
[ ! -e /usr/bin/belvox ] || fail "/usr/bin/belvox is still there after the removal"
say "installed, tried and removed in $(($(date +%s) - started)) s"

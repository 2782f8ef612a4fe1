#!/usr/bin/env bash
# The system unit under a real systemd, as a school's IT person runs it: this machine's own
# system is booted in a container (systemd-nspawn, with a throw-away overlay over the root
# filesystem and a network of its own, so nothing done inside stays), the package made by
# scripts/package.sh is installed in it with apt, and then:
#   - `systemctl start belvox` comes back once the program said READY=1, and the service is
#     active with the next programme as its status;
#   - the program stopped with SIGSTOP (a hung scheduler) is killed by the watchdog and started
#     again, and the new one comes up with its status;
#   - `systemctl stop belvox` ends it in order: the as-run log's last line is the shutdown.
# The unit's watchdog (30 s) is shortened to 6 s by a drop-in so that the test takes less time;
# the rest of the unit is the installed one. The container's service has no sound card, which
# its log says; nothing here listens for sound (scripts/test-package.sh does).
#
# Needs root and systemd-nspawn (the package systemd-container). Where a container cannot be
# booted here at all, it says NOT RUN and why, and ends with status 0: only what the service
# does once systemd runs is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
say() { echo "test-service: $*" >&2; }
fail() {
    say "FAILED: $*"
    [ -n "${leader:-}" ] && inside journalctl -u belvox.service --no-pager -o short-precise \
        2> /dev/null | grep -v 'ALSA lib' | tail -n 30 >&2 || true
    exit 1
}
not_run() {
    say "NOT RUN: $*"
    exit 0
}

[ "$(id -u)" -eq 0 ] || not_run "booting a container needs root"
command -v systemd-nspawn > /dev/null || not_run "systemd-nspawn is missing (apt install systemd-container)"
deb="$(ls "$BUILD_DIR"/belvox_*.deb 2> /dev/null | head -n 1)"
[ -n "$deb" ] || fail "no package in $BUILD_DIR (scripts/package.sh makes it)"

started=$(date +%s)
# The container's root: this machine's root filesystem alone (a bind mount that is not
# recursive), under an overlay that is dropped when the container ends. The package is put in a
# folder of that filesystem, where the container sees it.
root="$(mktemp -d /var/tmp/belvox-root.XXXXXX)"
drop="$(mktemp -d /var/tmp/belvox-service.XXXXXX)"
cp "$deb" "$drop/belvox.deb"
nspawn_pid=
leader=
cleanup() {
    if [ -n "$nspawn_pid" ]; then
        kill -TERM "$nspawn_pid" 2> /dev/null || true # nspawn halts the container's system
        for _ in $(seq 100); do
            kill -0 "$nspawn_pid" 2> /dev/null || break
            sleep 0.2
        done
        kill -KILL "$nspawn_pid" 2> /dev/null || true
    fi
    mountpoint -q "$root" && umount "$root"
    rmdir "$root" 2> /dev/null || true
    rm -rf "$drop"
}
trap cleanup EXIT
mount --bind / "$root" || not_run "the root filesystem could not be bound for a container"

machine="belvox-test-$$"
setsid systemd-nspawn -D "$root" --volatile=overlay -M "$machine" --register=no --keep-unit \
    --link-journal=no --private-network --console=passive -b > "$drop/nspawn.log" 2>&1 &
nspawn_pid=$!
# The container's init: the process named systemd that descends from nspawn.
for _ in $(seq 150); do
    for p in $(pgrep -x systemd || true); do
        a="$p"
        while [ "$a" -gt 1 ]; do
            a="$(awk '/^PPid:/ {print $2}' "/proc/$a/status" 2> /dev/null || echo 1)"
            if [ "$a" = "$nspawn_pid" ]; then leader="$p"; break 2; fi
        done
    done
    [ -n "$leader" ] && break
    kill -0 "$nspawn_pid" 2> /dev/null || break
    sleep 0.2
done
[ -n "$leader" ] || not_run "systemd-nspawn could not boot this machine's system: $(tail -n 5 "$drop/nspawn.log")"
inside() { nsenter -t "$leader" -a "$@"; }
# Asked again and again with a short timeout: a systemctl that comes before the container's
# systemd listens waits for D-Bus's own timeout (25 s).
state=
for _ in $(seq 180); do
    state="$(timeout 2 nsenter -t "$leader" -a systemctl is-system-running 2> /dev/null || true)"
    case "$state" in running | degraded) break ;; esac
    sleep 0.5
done
case "$state" in
    running | degraded) ;;
    *) not_run "the container's system did not come up (\"$state\"): $(tail -n 5 "$drop/nspawn.log")" ;;
esac
say "a container with systemd as its init is up in $(($(date +%s) - started)) s"

# Installed as a school's IT person installs it; the watchdog shortened for the test.
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$drop/belvox.deb" \
    > "$drop/apt.log" 2>&1 || fail "apt could not install the package: $(tail -n 5 "$drop/apt.log")"
inside mkdir -p /etc/systemd/system/belvox.service.d
printf '[Service]\nWatchdogSec=6\n' | inside tee /etc/systemd/system/belvox.service.d/test.conf > /dev/null
inside systemctl daemon-reload
show() { inside systemctl show -p "$1" --value belvox.service; }

# The first start makes the folder and gives it the delivered database; a programme is then
# added a few minutes on, so that the status names it.
timeout 60 nsenter -t "$leader" -a systemctl start belvox.service || fail "the first start"
inside systemctl stop belvox.service
db=/var/lib/belvox/dat/qrtDemo.db
start="$(date -d '+3 minutes' +%H:%M:%S)"
end="$(date -d '+4 minutes' +%H:%M:%S)"
expect_next=
if [[ "$end" > "$start" ]]; then
    inside sqlite3 "$db" "update x_sjbsz set xq$(date +%u)='示例时间表';
        insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) values
        ('示例时间表','试铃','$start','$end','dat/chime.wav','00:00:03',80,'顺序播放','未播放','1')" ||
        fail "the programme could not be added"
    printf '[Judge]\nstrrqr=2000-01-01\n' | inside tee /var/lib/belvox/belvox.ini > /dev/null
    inside chown belvox:belvox /var/lib/belvox/belvox.ini
    expect_next="下一个节目：$start 试铃（示例时间表）"
fi

# `systemctl start` of a Type=notify unit comes back once READY=1 has come.
timeout 60 nsenter -t "$leader" -a systemctl start belvox.service || fail "systemctl start belvox"
[ "$(show ActiveState)" = active ] || fail "the service is $(show ActiveState) after its start"
status_is_next() {
    local s
    s="$(show StatusText)"
    if [ -n "$expect_next" ]; then [ "$s" = "$expect_next" ]; else [ -n "$s" ]; fi
}
for _ in $(seq 50); do status_is_next && break; sleep 0.2; done
status_is_next || fail "the status is \"$(show StatusText)\", not \"$expect_next\""
say "started; its status: $(show StatusText)"

# A hung scheduler: the watchdog's pings stop, systemd kills the program and starts it again.
old="$(show MainPID)"
inside kill -STOP "$old"
for _ in $(seq 150); do
    new="$(show MainPID)"
    [ "$(show NRestarts)" -ge 1 ] && [ "$new" != 0 ] && [ "$new" != "$old" ] &&
        [ "$(show ActiveState)" = active ] && break
    sleep 0.2
done
[ "$(show NRestarts)" -ge 1 ] || fail "the stopped program was not restarted (NRestarts $(show NRestarts))"
[ "$(show ActiveState)" = active ] || fail "after the restart the service is $(show ActiveState)"
inside journalctl -u belvox.service --no-pager | grep -q "Watchdog timeout" ||
    fail "the journal does not say that the watchdog ended the stopped program"
for _ in $(seq 50); do status_is_next && break; sleep 0.2; done
status_is_next || fail "after the restart the status is \"$(show StatusText)\""
say "the program stopped with SIGSTOP was killed by the watchdog and started again"

# Stopped in order, as with SIGTERM.
timeout 60 nsenter -t "$leader" -a systemctl stop belvox.service || fail "systemctl stop belvox"
[ "$(show Result)" = success ] || fail "the stop ended with result $(show Result)"
log="/var/lib/belvox/logs/asrun-$(date +%F).csv"
inside tail -n 1 "$log" | grep -q ",shutdown," ||
    fail "the as-run log's last line is not the shutdown: $(inside tail -n 3 "$log")"
say "the system unit under systemd: started, restarted by its watchdog, stopped, in $(($(date +%s) - started)) s"

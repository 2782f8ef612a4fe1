#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Belvox needs.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# libqt6sql6-psql and postgresql-15 serve a district's central server; scripts/test.sh runs the
# store tests against a private PostgreSQL 15 cluster of its own as well. libpq-dev: the store
# asks libpq whether a server that refused a connection is up, and the writer of the scheduler's
# marks cuts the socket of a server that does not answer in time.
# The line before the last serves trying the program by hand under Xvfb: a window manager,
# input, a private sound server with a null sink for recording, and tools that check the wave
# files. faketime gives the sites of bench/bench_district.sh a shared clock near midnight, and
# bench/bench_dst_night.sh the night of the change to summer time, whose poll() calls strace
# counts. The last line: school calendars (libical), the service's notifications (libsystemd),
# making, checking and installing the Debian package (systemd-analyze, man, dpkg-shlibdeps),
# and a container with systemd as its init in which its service is tried (systemd-nspawn).
# The remote console: Qt HttpServer and WebSockets, libsodium (Argon2id, random tokens), the
# openssl command (its self-signed certificate), and Chromium with its driver and Selenium for
# the page's test in a real browser.
$SUDO apt-get install -y --no-install-recommends \
    build-essential cmake pkg-config git ca-certificates \
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libqt6dbus6 qt6-qpa-plugins qt6-translations-l10n \
    libgl-dev libxkbcommon-dev \
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev \
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
    gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools gstreamer1.0-pulseaudio \
    pulseaudio \
    glib-networking timgm6mb-soundfont \
    libmpg123-dev ffmpeg sqlite3 \
    postgresql-15 postgresql-client-15 libpq-dev \
    fonts-noto-cjk xvfb xauth x11-apps imagemagick dbus-x11 \
    clang-format desktop-file-utils \
    openbox xdotool pulseaudio pulseaudio-utils sox gstreamer1.0-plugins-base-apps \
    faketime strace bc locales \
    libical-dev libsystemd-dev systemd systemd-container man-db dpkg-dev file fakeroot \
    qt6-httpserver-dev qt6-websockets-dev libsodium-dev openssl \
    chromium chromium-driver python3-selenium \
    espeak-ng espeak-ng-data
# A start on a Chinese desktop (LANG=zh_CN.UTF-8, where libpq and Qt speak Chinese) is tested:
# the locale must exist.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
        echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen
fi

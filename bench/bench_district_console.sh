#!/usr/bin/env bash
# The district's console over SITES sites on a private PostgreSQL server: how long until it
# lists them all, how fast /api/sites answers, how soon a site's change reaches it, what the
# console costs in CPU and memory while the sites beat, and how long headless Chromium takes to
# show the page with every site.
#
#   bench/bench_district_console.sh BUILD_DIR [SITES] [SECONDS]
#
# The sites are status rows written as running sites write them (every 5 s, by one psql
# session that goes round the databases), so that the server holds no hundred programs.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR [SITES] [SECONDS]}" && pwd)"
sites="${2:-100}"
seconds="${3:-30}"
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d /tmp/bench-district-console.XXXXXX)"
chmod 755 "$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
    wait 2> /dev/null || true
    "$here/scripts/pg-test-server.sh" stop "$work/pg" > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

"$here/scripts/pg-test-server.sh" start "$work/pg" > /dev/null
. "$work/pg/env"
export PGHOST="$BELVOX_TEST_PGHOST" PGPORT="$BELVOX_TEST_PGPORT" PGUSER="$BELVOX_TEST_PGUSER"
export PGPASSWORD="$BELVOX_TEST_PGPASSWORD"
psql() { command psql -X -q -v ON_ERROR_STOP=1 "$@"; }
now_ms() { date +%s%3N; }

psql -d postgres -c "CREATE DATABASE site_template" > /dev/null
psql -d site_template -f "$here/resources/schema-postgresql.sql" > /dev/null
for i in $(seq 1 "$sites"); do
    psql -d postgres -c "CREATE DATABASE site$i TEMPLATE site_template" > /dev/null
done
psql -d postgres -c "DROP DATABASE site_template" > /dev/null
beat() {
    for i in $(seq 1 "$sites"); do
        echo "\\connect site$i"
        echo "INSERT INTO belvox_site_status(iid, site_name, console_url, on_air, next_programme,
              auto_play, auto_play_off, failures, failure_text, outage, updated_at)
              VALUES (1, '学校$i', 'https://school$i.example:8443/', '当前没有节目播放',
              '下一个节目：课间（10:00:00 开始）', '自动播放：开启', 0, 0, '', '', CURRENT_TIMESTAMP)
              ON CONFLICT (iid) DO UPDATE SET updated_at = excluded.updated_at;"
    done
}
beat | psql -d postgres > /dev/null
( while sleep 5; do beat | psql -d postgres > /dev/null 2>&1 || true; done ) &
pids+=($!)

mkdir -p "$work/district"
psql -d postgres -c "CREATE DATABASE district" > /dev/null
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/district/belvox.ini" << INI
[Database]
driver=QPSQL
host=$PGHOST
port=$PGPORT
name=district
user=$PGUSER
[Console]
address=127.0.0.1
port=$port
plainHttp=1
INI
echo "bench password" | "$build/bin/belvox" --data-dir "$work/district" --add-user it --role viewer > /dev/null
start=$(now_ms)
"$build/bin/belvox" --data-dir "$work/district" --district-console > "$work/console.out" 2>&1 &
console=$!
pids+=($console)
base="http://127.0.0.1:$port"
until curl -s -o /dev/null "$base/"; do sleep 0.05; done
curl -s -c "$work/jar" -H 'Content-Type: application/json' \
    -d '{"name":"it","password":"bench password"}' "$base/api/login" > /dev/null
count() { curl -s -b "$work/jar" "$base/api/sites" | /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); print(sum(1 for s in d["sites"] if not s["lost"]))'; }
until [ "$(count)" -ge "$sites" ]; do sleep 0.1; done
echo "district console: $sites sites listed, none lost, $(( $(now_ms) - start )) ms after its start"

for i in $(seq 1 200); do
    curl -s -o /dev/null -w '%{time_total}\n' -b "$work/jar" "$base/api/sites"
done | sort -n | awk '{a[NR]=$1} END {printf "GET /api/sites (%d sites): p50 %.1f ms, p99 %.1f ms\n", '"$sites"', a[int(NR*0.5)]*1000, a[int(NR*0.99)]*1000}'

changes=()
for n in 1 2 3 4 5 6 7 8 9 10; do
    site=$(( (n * 7) % sites + 1 ))
    t0=$(now_ms)
    psql -d "site$site" -c "UPDATE belvox_site_status SET on_air = '正在播放：测试$n' WHERE iid = 1" > /dev/null
    until curl -s -b "$work/jar" "$base/api/sites" | grep -q "测试$n"; do sleep 0.02; done
    changes+=($(( $(now_ms) - t0 )))
done
echo "a site's change on the page's API after: $(printf '%s\n' "${changes[@]}" | sort -n | tr '\n' ' ')ms"

ticks() { awk '{print $14 + $15}' "/proc/$console/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks); w0=$(now_ms)
sleep "$seconds"
t1=$(ticks); w1=$(now_ms)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$console/status")
awk -v t="$((t1 - t0))" -v hz="$hz" -v w="$((w1 - w0))" -v rss="$rss" -v s="$sites" \
    'BEGIN {printf "district console with %d sites beating every 5 s: CPU %.2f %% of a core, RSS %d KiB\n", s, t / hz * 100000 / w, rss}'

/usr/bin/python3 - "$base" "$sites" "$work" << 'PY'
import os, sys, tempfile, time
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait
base, sites, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + tempfile.mkdtemp(dir=work), "--window-size=1400,1000"):
    options.add_argument(flag)
d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    d.get(base)
    WebDriverWait(d, 30).until(lambda d: d.find_element(By.ID, "loginView").is_displayed())
    d.find_element(By.ID, "loginName").send_keys("it")
    d.find_element(By.ID, "loginPassword").send_keys("bench password")
    t0 = time.monotonic()
    d.find_element(By.ID, "loginButton").click()
    WebDriverWait(d, 60).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#siteRows tr")) >= sites)
    shown = time.monotonic() - t0
    renders = d.execute_script("""
        const data = Belvox.handlers.lastSites, times = [];
        for (let i = 0; i < 20; i++) {
            const t = performance.now();
            Belvox.handlers.sites(data);
            document.body.getBoundingClientRect();
            times.push(performance.now() - t);
        }
        return times.sort((a, b) => a - b);""")
    print("page: login to %d rows shown %.0f ms; a refresh of all rows renders in p50 %.1f ms, max %.1f ms"
          % (sites, shown * 1000, renders[len(renders) // 2], renders[-1]))
    if os.environ.get("BELVOX_SCREENSHOTS"):
        d.save_screenshot(os.path.join(os.environ["BELVOX_SCREENSHOTS"], "district-console-%d.png" % sites))
finally:
    d.quit()
PY

#!/usr/bin/env bash
# Idle cost of the shop program: nuvsync against a local nuvhq with nothing to do, CPU over 60 s and the
# resident memory, headless and with the window (offscreen). Prints the figures; never fails on a number.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin="$root/build/release/tools"
ctl="$bin/nuvctl/nuvctl"
hq="$bin/nuvhq/nuvhq"
sync="$bin/nuvsync/nuvsync"
seconds=${NUV_IDLE_SECONDS:-60}

work=$(mktemp -d /tmp/nuv-idle.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
export NUVSYNC_INSTALLATION_ID="IDLE-PC-0001"
cd "$work"
mkdir -p shop
"$ctl" schema init --role hq --driver sqlite --database "$work/hq.db" >/dev/null
"$ctl" schema init --role shop --driver sqlite --database "$work/shop/shop.db" >/dev/null
python3 - "$work/hq.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("insert into T_SHOP (F_ID, F_NAME) values ('S01', '一号店')")
db.commit()
PY
printf '[Database]\nDriver=SQLITE\nDatabase=%s\n[Listen]\nHost=127.0.0.1\nPort=0\n[Auth]\nMiddleWaresKeys=\n' \
    "$work/hq.db" > nuvhq.ini
"$ctl" hq adduser --config nuvhq.ini --user shop01 --password idle-secret >/dev/null
printf '[DataBase]\nFile=%s\nAutoBak=0\n[DataSnap]\nUserName=shop01\nPassword=idle-secret\n[MiddleWare]\nKey=\n[Synchronization]\nSetMachineClock=0\n' \
    "$work/shop/shop.db" > shop/System.ini
"$ctl" hq register --config nuvhq.ini --installation-id "$NUVSYNC_INSTALLATION_ID" --shop S01 \
    --shop-ini shop/System.ini >/dev/null
"$hq" --config nuvhq.ini > nuvhq.out 2> nuvhq.err &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^listening on' nuvhq.out 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' nuvhq.out | head -n 1)
printf 'HostName=127.0.0.1\nPort=%s\n' "$port" > shop/dsDataBase.Connection
printf 'DriverName=SQLITE\n' > shop/unDataBase.Connection

clk=$(getconf CLK_TCK)
measure() {
    local label=$1; shift
    (cd shop && exec "$@" > "$work/$label.out" 2> "$work/$label.err") &
    local pid=$!
    pids+=($pid)
    sleep 15  # start-up, first passes, one-minute base-table countdown not yet due
    local t0 j0 t1 j1 rss
    read -r t0 < <(awk '{print $14+$15}' /proc/$pid/stat)
    sleep "$seconds"
    read -r t1 < <(awk '{print $14+$15}' /proc/$pid/stat)
    rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v a="$t0" -v b="$t1" -v hz="$clk" -v s="$seconds" -v r="$rss" -v l="$label" \
        'BEGIN { printf "%-9s CPU %.3f%% of a core over %d s, RSS %.1f MB\n", l, (b-a)/hz/s*100, s, r/1024 }'
}
measure headless "$sync" --headless --home "$work/shop"
measure window env QT_QPA_PLATFORM=offscreen "$sync" --home "$work/shop"
echo "headless lines: $(wc -l < "$work/headless.out")"

#!/usr/bin/env bash
# Edits of waiting checkouts lost, measured with the real programs: nuvhq and the shop program
# (nuvsync --headless) on loopback over SQLite, the cashier simulator writing checkouts while a second one
# edits every waiting checkout once per interval (nuvsim edit). When the writing is done the editing stops,
# the shop program carries everything up and checks it, and every checkout's rows are compared value by
# value with headquarters' copy. Prints the edits made and the checkouts whose edits did not arrive.
# Usage: bench/edits/edits_lost.sh [checkouts (500)] [interval ms (100)] [programs folder]
# The programs folder holds nuvctl, nuvhq and nuvsync (default: build/release/tools/*); nuvsim always comes
# from this tree's build (its edit mode). Pointing it at another build measures that build's upload.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
checkouts="${1:-500}"
interval="${2:-100}"
programs="${3:-}"
tools="$root/build/release/tools"
if [ -n "$programs" ]; then
    ctl="$programs/nuvctl/nuvctl"; hq="$programs/nuvhq/nuvhq"; sync="$programs/nuvsync/nuvsync"
else
    ctl="$tools/nuvctl/nuvctl"; hq="$tools/nuvhq/nuvhq"; sync="$tools/nuvsync/nuvsync"
fi
sim="$tools/nuvsim/nuvsim"
for program in "$ctl" "$hq" "$sim" "$sync"; do
    [ -x "$program" ] || { echo "edits_lost: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/nuv-edits.XXXXXX)
pids=()
stop() {
    local pid=$1
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[$i]}"; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export NUVSYNC_INSTALLATION_ID="EDITS-PC-0001"
export QT_QPA_PLATFORM=offscreen
unset NUVSYNC_HOME
cd "$work"
mkdir -p shop bin
# A copy of its own: the shop program refuses to run beside another copy of the same file.
cp "$sync" bin/nuvsync

"$ctl" schema init --role hq --driver sqlite --database "$work/hq.db" >/dev/null
"$ctl" schema init --role shop --driver sqlite --database "$work/shop/shop.db" >/dev/null
python3 - "$work/hq.db" "$work/shop/shop.db" <<'PY'
import sqlite3, sys
hq, shop = sqlite3.connect(sys.argv[1]), sqlite3.connect(sys.argv[2])
hq.execute("insert into T_SHOP (F_ID, F_NAME) values ('S01', '一号店')")
for i in range(1, 11):
    hq.execute("insert into T_GOODS (F_ID, F_NAME, F_PRICE, F_ISTIME) values (?, ?, 10, 0)", ("G%03d" % i, "G%d" % i))
hq.execute("insert into T_SYN_BASETABLE (F_TABLENAME, F_ISFILTERSHOPID, F_PRIORITY) values ('T_GOODS', 0, 10)")
hq.execute("insert into T_WORKERQUEUEPARAMETER (F_ID, F_SHOPID, F_VALUE) values ('LastSynDateTime', 'S01', NULL)")
hq.commit()
for table in ("T_SYN_BASETABLE", "T_SHOP", "T_GOODS", "T_WORKERQUEUEPARAMETER"):
    columns = [c[1] for c in hq.execute("pragma table_info(%s)" % table)]
    rows = hq.execute("select %s from %s" % (", ".join(columns), table)).fetchall()
    shop.executemany("insert into %s (%s) values (%s)" % (table, ", ".join(columns), ", ".join("?" * len(columns))), rows)
shop.commit()
PY
"$sim" seed --database "$work/hq.db" --shop S01 >/dev/null
printf '[Database]\nDriver=SQLITE\nDatabase=%s\n[Listen]\nHost=127.0.0.1\nPort=0\n[Auth]\nMiddleWaresKeys=\n' "$work/hq.db" > nuvhq.ini
chmod 600 nuvhq.ini
"$ctl" hq adduser --config nuvhq.ini --user shop01 --password edits-pw >/dev/null
"$ctl" hq register --config nuvhq.ini --installation-id "$NUVSYNC_INSTALLATION_ID" --shop S01 >/dev/null
"$hq" --config nuvhq.ini > nuvhq.out 2> nuvhq.err &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^listening on' nuvhq.out 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' nuvhq.out | head -n 1)
[ -n "$port" ] || { echo "edits_lost: nuvhq did not start" >&2; cat nuvhq.err >&2; exit 1; }
printf 'HostName=127.0.0.1\nPort=%s\n' "$port" > shop/dsDataBase.Connection
printf 'DriverName=SQLITE\n' > shop/unDataBase.Connection
printf '[DataBase]\nFile=%s\n[DataSnap]\nUserName=shop01\nPassword=edits-pw\n[MiddleWare]\nKey=\n[Synchronization]\nSetMachineClock=0\n' \
    "$work/shop/shop.db" > shop/System.ini
(cd shop && exec "$work/bin/nuvsync" --headless --home "$work/shop" > ../nuvsync.out 2> ../nuvsync.err) &
pids+=($!)

# The cashiers: one writes checkouts (a busy shop's pace), one corrects every waiting checkout each interval.
"$sim" write --database "$work/shop/shop.db" --shop S01 --checkouts "$checkouts" --rate 300 --seed 28 \
    --settle-all > write.out 2> write.err &
writer=$!
"$sim" edit --database "$work/shop/shop.db" --shop S01 --seconds 3600 --interval "$interval" --seed 29 \
    > edit.out 2> edit.err &
editor=$!
pids+=($editor)
wait "$writer"
kill -TERM "$editor"
wait "$editor" || true
echo "written: $(sed -n 's/^checkouts: \([0-9]*\).*/\1/p' write.out) checkouts; $(cat edit.out)"

# Carried up and checked: every checkout uploaded and verified, or two minutes.
for _ in $(seq 1 240); do
    left=$(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1], timeout=30).execute('select count(*) from T_CHECKOUT where not (F_ISDATAUPLOAD = 1 and F_ISCHECKED = 1)').fetchone()[0])" "$work/shop/shop.db")
    [ "$left" = 0 ] && break
    sleep 0.5
done

python3 - "$work/shop/shop.db" "$work/hq.db" <<'PY'
import sqlite3, sys
shop, hq = sqlite3.connect(sys.argv[1], timeout=30), sqlite3.connect(sys.argv[2], timeout=30)
tables = ["T_CHECKOUT", "T_CHECKOUTPAYMENT", "T_CREDIT", "T_RECEIVE", "T_CONSUME", "T_GRATISTCONSUME", "T_TEABILL",
          "T_CONSUMEWORKER", "T_WORKERQUEUESTATISTICS", "T_WORKERQUEUESTATISTICS_H", "T_CONSUMECASEHISTORY",
          "T_BathAmount", "T_OverNightAmount", "T_TICKET", "T_WeiXinPay", "T_RECEIVE_PREPAY"]
def norm(v):
    if v is None: return None
    try: return round(float(v), 4)
    except (TypeError, ValueError): pass
    s = str(v).replace("T", " ")
    return s[:-4] if s.endswith(".000") else s
def rows(db, table):
    cur = db.execute("select * from %s" % table)
    names = [d[0].upper() for d in cur.description]
    out = {}
    for r in cur:
        row = dict(zip(names, r))
        out[row["F_ID"]] = {k: norm(v) for k, v in row.items() if k not in ("F_ISDATAUPLOAD", "F_ISCHECKED")}
    return out
differ, states = set(), {}
for c, u, k in shop.execute("select F_ID, F_ISDATAUPLOAD, F_ISCHECKED from T_CHECKOUT"):
    states[c] = (u, k)
for t in tables:
    a, b = rows(shop, t), rows(hq, t)
    for key in set(a) | set(b):
        if a.get(key) != b.get(key):
            differ.add(str(key).split("-")[0])
differ &= set(states)
done = sum(1 for s in states.values() if s == (1, 1))
print("checkouts: %d, uploaded and verified: %d" % (len(states), done))
print("checkouts whose copy at headquarters differs from the shop's: %d" % len(differ))
print("  of them marked uploaded and verified (edits lost for good): %d" % sum(1 for c in differ if states[c] == (1, 1)))
PY

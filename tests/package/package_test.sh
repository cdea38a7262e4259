#!/usr/bin/env bash
# The Debian packages as an operator gets them: built with cpack into a temporary folder, their control data
# and file lists checked, the maintainer scripts run against stand-in commands, then unpacked with dpkg -x
# into a temporary root and the installed nuvhq started from there (also, when the test runs as root, as an
# unprivileged user on a read-only system with only its data folder writable, as its unit runs it). The
# systemd units are checked with systemd-analyze when it is installed. Nothing is installed on the machine
# and no service of it is touched.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"

work=$(mktemp -d -t nuv-package-test.XXXXXX)
chmod 755 "$work"  # the unprivileged run below must reach its folder
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill -KILL "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# --- build -------------------------------------------------------------------------------------------
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
fi
declare -A deb
for package in nuvhq nuvsync nuv-tools; do
    deb[$package]="$work/out/${package}_${version}_$(dpkg --print-architecture).deb"
    [ -f "${deb[$package]}" ] || { ls "$work/out" >&2; echo "FAIL: no package $package" >&2; exit 1; }
    echo "$package: $(du -k "${deb[$package]}" | cut -f1) KB"
done

# --- control data ------------------------------------------------------------------------------------
# Depends: the listed packages (run-time plug-ins, the service user, the tools) and those dpkg-shlibdeps
# found for the libraries the programs link.
while IFS='|' read -r package pattern; do
    depends=$(dpkg-deb -f "${deb[$package]}" Depends)
    grep -Eq "(^|, )($pattern)(,|$)" <<<"$depends" || fail "$package: Depends lacks /$pattern/: $depends"
done <<EOF
nuvhq|adduser
nuvhq|libqt6sql6-sqlite
nuvhq|nuv-tools \(= $version\)
nuvhq|libqt6core6 \(>= [^)]*\)
nuvhq|libqt6sql6 \(>= [^)]*\)
nuvhq|libgrpc\+\+[0-9.]+ \(>= [^)]*\)
nuvhq|libprotobuf[0-9]+ \(>= [^)]*\)
nuvhq|libc6 \(>= [^)]*\)
nuvhq|libmicrohttpd12 \(>= [^)]*\)
nuvsync|adduser
nuvsync|libqt6sql6-sqlite
nuvsync|libqt6core6 \(>= [^)]*\)
nuvsync|libgrpc\+\+[0-9.]+ \(>= [^)]*\)
nuv-tools|libqt6sql6-sqlite
nuv-tools|libqt6core6 \(>= [^)]*\)
EOF
dpkg-deb -f "${deb[nuvhq]}" Recommends | grep -q 'libqt6sql6-psql' || fail "nuvhq: PostgreSQL driver not recommended"

mkdir "$work/control"
for package in nuvhq nuvsync; do
    dpkg-deb -e "${deb[$package]}" "$work/control/$package"
    for script in postinst prerm postrm; do
        [ -x "$work/control/$package/$script" ] || fail "$package: no executable $script"
        sh -n "$work/control/$package/$script" || fail "$package: $script does not parse"
    done
done
[ "$(cat "$work/control/nuvhq/conffiles")" = /etc/nuv/nuvhq.ini ] || fail "nuvhq: conffiles is not /etc/nuv/nuvhq.ini"

# --- file lists: path, mode -------------------------------------------------------------------------
while read -r package path mode; do
    line=$(dpkg-deb -c "${deb[$package]}" | awk -v p="$path" '$6 == p')
    if [ -z "$line" ]; then
        fail "$package: $path missing"
    elif [ "${line%% *}" != "$mode" ]; then
        fail "$package: $path is ${line%% *}, not $mode"
    fi
done <<'EOF'
nuvhq ./usr/bin/nuvhq -rwxr-xr-x
nuvhq ./etc/nuv/nuvhq.ini -rw-------
nuvhq ./lib/systemd/system/nuvhq.service -rw-r--r--
nuvsync ./usr/bin/nuvsync -rwxr-xr-x
nuvsync ./lib/systemd/system/nuvsync@.service -rw-r--r--
nuv-tools ./usr/bin/nuvctl -rwxr-xr-x
nuv-tools ./usr/bin/nuvsim -rwxr-xr-x
EOF
for package in "${!deb[@]}"; do
    # What a package lists, dpkg removes with it: the data under /var must never be in a file list.
    if dpkg-deb -c "${deb[$package]}" | awk '{print $6}' | grep -q '^\./var'; then
        fail "$package: ships files under /var"
    fi
done

# --- maintainer scripts against stand-ins -------------------------------------------------------------
# Each stand-in logs its command line; getent finds no user and dpkg-statoverride no override, as on a
# fresh machine. Checked: the user, the settings file's owner and mode, the database made on the first
# installation only, and that no script touches the data.
mkdir "$work/stubs"
for command in adduser getent install dpkg-statoverride runuser systemctl rm chown; do
    cat > "$work/stubs/$command" <<EOF
#!/bin/sh
echo "$command \$*" >> "\$NUV_STUB_LOG"
case "$command \$1" in "getent passwd" | "dpkg-statoverride --list") exit 1 ;; esac
EOF
    chmod 755 "$work/stubs/$command"
done
log=""
run_script() {  # PACKAGE SCRIPT ARGS...: the commands the script ran, in $log
    local package=$1 script=$2
    shift 2
    : > "$work/stub.log"
    NUV_STUB_LOG="$work/stub.log" PATH="$work/stubs:$PATH" sh "$work/control/$package/$script" "$@" ||
        fail "$package $script $*: exit $?"
    log=$(cat "$work/stub.log")
}
run_script nuvhq postinst configure ""
grep -q '^adduser --system .* nuvhq$' <<<"$log" || fail "nuvhq postinst: no system user: $log"
grep -q '^dpkg-statoverride --update --add nuvhq nuvhq 0600 /etc/nuv/nuvhq.ini$' <<<"$log" ||
    fail "nuvhq postinst: the settings file is not made the user's, owner-only: $log"
grep -q '^runuser -u nuvhq -- /usr/bin/nuvctl schema init --role hq --driver sqlite --database /var/lib/nuv/hq/hq.db$' \
    <<<"$log" || fail "nuvhq postinst: the database is not made on the first installation: $log"
run_script nuvhq postinst configure 1.0.0.0
if grep -q 'schema init' <<<"$log"; then fail "nuvhq postinst: an upgrade makes the database again: $log"; fi
run_script nuvsync postinst configure ""
grep -q '^adduser --system .* nuvsync$' <<<"$log" || fail "nuvsync postinst: no system user: $log"
for package in nuvhq nuvsync; do
    for step in "prerm remove" "postrm remove" "postrm purge"; do
        # shellcheck disable=SC2086
        run_script $package $step
        if grep -Eq '/var/lib|^(deluser|userdel)' <<<"$log"; then fail "$package $step touches the data: $log"; fi
    done
done

# --- the installed programs --------------------------------------------------------------------------
root="$work/root"
for package in "${!deb[@]}"; do dpkg -x "${deb[$package]}" "$root"; done
[ "$("$root/usr/bin/nuvctl" version)" = "$version" ] || fail "nuvctl version is not $version"
"$root/usr/bin/nuvsync" --help 2>/dev/null || fail "the installed nuvsync does not run"

# The installed nuvhq with the packaged settings, pointed at a temporary database and any free port.
# RUNNER: a command prefix for the process (empty: this user).
start_nuvhq() {  # NAME RUNNER...
    local name=$1
    shift
    local data="$work/$name"
    mkdir -p "$data"
    "$root/usr/bin/nuvctl" schema init --role hq --driver sqlite --database "$data/hq.db" >/dev/null
    sed -e "s#^Database=.*#Database=$data/hq.db#" -e 's/^Port=.*/Port=0/' "$root/etc/nuv/nuvhq.ini" \
        > "$data/nuvhq.ini"
    chmod 600 "$data/nuvhq.ini"
    grep -q '^Port=0$' "$data/nuvhq.ini" || fail "the packaged nuvhq.ini has no [Listen] Port"
    [ $# -eq 0 ] || chown -R 65534:65534 "$data"
    (cd "$data" && exec "$@" "$root/usr/bin/nuvhq" --config "$data/nuvhq.ini" > "$data/out" 2> "$data/err") &
    server_pid=$!
    for _ in $(seq 1 300); do
        grep -q '^listening on' "$data/out" 2>/dev/null && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    local port
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([1-9][0-9]*\)$/\1/p' "$data/out")
    if [ -z "$port" ]; then
        fail "$name: nuvhq did not print \"listening on\": $(cat "$data/out" "$data/err")"
    elif ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        fail "$name: nothing listens on port $port"
    fi
    # The packaged settings, owner-only, give no warning.
    [ ! -s "$data/err" ] || fail "$name: nuvhq wrote to stderr: $(cat "$data/err")"
    kill -TERM "$server_pid" 2>/dev/null || true
    local code=0
    for _ in $(seq 1 150); do
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    wait "$server_pid" || code=$?
    server_pid=""
    [ "$code" = 0 ] || fail "$name: nuvhq exited with $code after SIGTERM: $(cat "$data/err")"
    grep -q '^stopped$' "$data/out" || fail "$name: nuvhq did not stop in order"
    ls "$data"/log/nuvhq_*.log >/dev/null 2>&1 || fail "$name: no log file in its working folder"
}
start_nuvhq as-me
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null &&
    unshare -m --propagation private sh -c "mount --bind $work $work && mount -o remount,bind,ro /" 2>/dev/null
then
    # As the unit runs it: another user, no privileges, the system read-only but for the data folder.
    mkdir -p "$work/service"
    start_nuvhq service unshare -m --propagation private sh -c \
        'mount --bind "$0" "$0" && mount -o remount,bind,ro / && exec setpriv --reuid=65534 --regid=65534 \
        --clear-groups --no-new-privs --bounding-set=-all --inh-caps=-all "$@"' "$work/service"
else
    echo "skipped: the unprivileged, read-only run (needs root and mount namespaces)"
fi

# --- systemd units --------------------------------------------------------------------------------
if command -v systemd-analyze >/dev/null; then
    # verify wants the programs where ExecStart names them: the copies point into the unpacked root.
    mkdir "$work/units"
    sed "s#/usr/bin/#$root/usr/bin/#" "$root/lib/systemd/system/nuvhq.service" > "$work/units/nuvhq.service"
    sed "s#/usr/bin/#$root/usr/bin/#" "$root/lib/systemd/system/nuvsync@.service" \
        > "$work/units/nuvsync@shop01.service"
    for unit in nuvhq.service nuvsync@shop01.service; do
        # Unknown keys and bad values are only warnings to systemd: any output fails.
        if ! output=$(cd "$work/units" && systemd-analyze verify --man=no "./$unit" 2>&1) || [ -n "$output" ]; then
            fail "$unit: $output"
        fi
    done
else
    echo "skipped: the unit check (systemd-analyze is not installed)"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "packages OK"

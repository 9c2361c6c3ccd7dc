#!/usr/bin/env bash
# Uplift.exe as shipped (built with the tests' key): a second start while the
# first one checks ends at once and leaves the first running; with no
# "/ProgramName=" it ends by itself; its check of a manifest whose signature
# does not hold updates nothing.
set -eu
: "${KESTREL_BINARY_DIR:?}" "${WINEPREFIX:?}"
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/update-uplift.XXXXXX")
. "$KESTREL_SOURCE_DIR/tests/e2e/update_lib.bash"
first=""
trap 'upd_stop_servers; [ -n "$first" ] && kill "$first" 2>/dev/null; rm -rf "$work"' EXIT

app="$work/app"
mkdir -p "$app/bin" "$work/www/files"
cp "$KESTREL_BINARY_DIR/bin/Uplift-testkey.exe" "$app/Uplift.exe"
printf 'core 1.0' > "$app/bin/core.dat"
printf '[Common Version]\r\nTotalVersion=1.0\r\n' > "$app/UpdateInfo.ini"
printf 'core 1.1' > "$work/www/files/core.dat"
{ printf '[Common Version]\r\nTotalVersion=1.1\r\n[UpdateUrl]\r\nu=http://127.0.0.1:0/files/\r\n[UpdateItems]\r\n1=core\r\n'
  upd_item core core.dat "$work/www/files/core.dat" 1.1 'SavePath=bin\core.dat'; } > "$work/www/UpdateInfo.ini"
upd_sign "$work/www/UpdateInfo.ini" "$keys/other_private.pem"
upd_start_server "$work/www"

# No product name: the program ends by itself.
timeout 60 wine "$app/Uplift.exe" 2>/dev/null || e2e_fail "Uplift without /ProgramName= did not end cleanly"

# The first instance waits on a server that never answers: its checking window stays.
wine "$app/Uplift.exe" /ProgramName=KestrelUninstaller "/UpdateUrl=http://127.0.0.1:$port/_stall=0/UpdateInfo.ini" 2>/dev/null &
first=$!
for _ in $(seq 1 100); do grep -q "_stall" "$srvlog" && break; sleep 0.1; done
grep -q "_stall" "$srvlog" || e2e_fail "the first instance did not start its check"
start=$(date +%s)
timeout 30 wine "$app/Uplift.exe" /ProgramName=KestrelUninstaller 2>/dev/null || e2e_fail "the second instance failed"
[ $(( $(date +%s) - start )) -lt 20 ] || e2e_fail "the second instance did not end at once"
kill -0 "$first" 2>/dev/null || e2e_fail "the first instance ended"
[ "$(grep -c 'GET /' "$srvlog")" = 1 ] || e2e_fail "the second instance checked too: $(cat "$srvlog")"
kill "$first" 2>/dev/null; wait "$first" 2>/dev/null || true; first=""

# A manifest signed by another key: Uplift shows its result and places nothing.
wine "$app/Uplift.exe" /ProgramName=KestrelUninstaller "/UpdateUrl=http://127.0.0.1:$port/UpdateInfo.ini" 2>/dev/null &
first=$!
for _ in $(seq 1 100); do grep -q "UpdateInfo.ini.sig" "$srvlog" && break; sleep 0.1; done
sleep 1
grep -q "GET /UpdateInfo.ini.sig" "$srvlog" || e2e_fail "the signature was not fetched"
grep -q "/files/core.dat" "$srvlog" && e2e_fail "an item of an unverified manifest was fetched"
[ "$(cat "$app/bin/core.dat")" = "core 1.0" ] || e2e_fail "a file was replaced"
kill "$first" 2>/dev/null; wait "$first" 2>/dev/null || true; first=""

e2e_finish

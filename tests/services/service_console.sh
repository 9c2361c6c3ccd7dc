#!/usr/bin/env bash
# kestrel services / kill / devices end to end: a fixture service created with
# sc is listed, started, stopped, disabled and deleted from the console; the
# delete's backup set, imported with regedit, brings the service back once the
# service manager has restarted. A fixture program is ended through our own
# library; a critical one is refused; device actions say Wine cannot do them.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/services.XXXXXX")
trap 'rm -rf "$work"' EXIT
sets="$work/sets"
backup=$(kestrel_winpath "$sets")
name=KestrelConsoleSvc
mkdir -p "$work/app"
cp "$KESTREL_BINARY_DIR/fixtures/payload/DataService.exe" "$work/app/"
exe=$(kestrel_winpath "$work/app/DataService.exe")

k() { wine "$kestrel" "$@" 2>"$work/err" </dev/null; }
state() { wine sc query "$name" 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }

wine sc create "$name" binPath= "$exe" start= demand DisplayName= "Kestrel Console Service" >/dev/null 2>&1 ||
  e2e_fail "sc create"

k services --json >"$work/list.json" || e2e_fail "services --json: $(cat "$work/err")"
/usr/bin/python3 - "$work/list.json" "$name" <<'PY' || e2e_fail "the fixture service is not listed as created"
import json, sys
rows = {r["name"]: r for r in json.load(open(sys.argv[1], encoding="utf-8"))}
r = rows[sys.argv[2]]
assert r["displayName"] == "Kestrel Console Service" and r["state"] == "Stopped" and r["startType"] == "Manual", r
PY

k services start "$name" --yes >/dev/null || e2e_fail "start: $(cat "$work/err")"
[ "$(state)" = RUNNING ] || e2e_fail "not running after start: $(state)"
k services stop "$name" --yes >/dev/null || e2e_fail "stop: $(cat "$work/err")"
[ "$(state)" = STOPPED ] || e2e_fail "not stopped after stop: $(state)"
k services disable "$name" --yes >/dev/null || e2e_fail "disable: $(cat "$work/err")"
wine reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name" /v Start 2>/dev/null | tr -d '\r' | grep -q '0x4' ||
  e2e_fail "Start is not 4 after disable"
k services enable "$name" --yes >/dev/null
[ $? -eq 2 ] || e2e_fail "an unknown action is not a usage error"
printf 'n\n' | wine "$kestrel" services delete "$name" --backup-dir "$backup" >/dev/null 2>&1
[ $? -eq 1 ] || e2e_fail "an unconfirmed delete did not exit 1"
[ -n "$(state)" ] || e2e_fail "an unconfirmed delete deleted the service"

k services delete "$name" --yes --json --backup-dir "$backup" >"$work/del.json" || e2e_fail "delete: $(cat "$work/err")"
[ -z "$(state)" ] || e2e_fail "still there after delete"
set_file=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["backupSet"])' "$work/del.json")
# The Restore Center and kestrel restore list the set.
k restore --list --backup-dir "$backup" | tr -d '\r' | grep -q "^Service $name (" || e2e_fail "the backup set is not listed"

wine regedit /s "$set_file" >/dev/null 2>&1 || e2e_fail "regedit /s"
wine reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name" /v ImagePath >/dev/null 2>&1 || e2e_fail "key not imported"
# The service manager reads its services when it starts.
wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1
wineserver -p >/dev/null 2>&1
wine wineboot >/dev/null 2>&1
[ "$(state)" = STOPPED ] || e2e_fail "the restored service is not back after the service manager restarted"

# Processes: ours ends with exit code 1 through Win32API.dll; critical ones are refused.
cp "$KESTREL_BINARY_DIR/fixtures/payload/KestrelEditor.exe" "$work/app/"
wine cmd /c "start /b $(kestrel_winpath "$work/app/KestrelEditor.exe") /stay" >/dev/null 2>&1
pid=""
for _ in $(seq 50); do
  pid=$(k processes --interval 0 --json | /usr/bin/python3 -c 'import json,sys; print(next((str(p["pid"]) for p in json.load(sys.stdin) if p["name"].lower()=="kestreleditor.exe"), ""))')
  [ -n "$pid" ] && break
  sleep 0.2
done
[ -n "$pid" ] || e2e_fail "the fixture program did not start"
k kill "$pid" --force --yes --json >"$work/kill.json" || e2e_fail "kill --force: $(cat "$work/err")"
/usr/bin/python3 - "$work/kill.json" <<'PY' || e2e_fail "kill --force report"
import json, sys
r = json.load(open(sys.argv[1]))[0]
assert r["status"] == "ended" and r["exitCode"] == 1, r
PY
svc=$(k processes --interval 0 --json | /usr/bin/python3 -c 'import json,sys; print(next(str(p["pid"]) for p in json.load(sys.stdin) if p["name"].lower()=="services.exe"))')
k kill "$svc" --force --yes
[ $? -eq 1 ] && grep -q critical "$work/err" || e2e_fail "services.exe was not refused: $(cat "$work/err")"

# Devices: listed; the actions say Wine cannot do them, exit 1, no abort.
k devices --json >"$work/dev.json" || e2e_fail "devices: $(cat "$work/err")"
id=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["instanceId"])' "$work/dev.json")
for verb in enable disable eject; do
  k devices "$verb" "$id" --yes
  [ $? -eq 1 ] && grep -q 'not available under Wine' "$work/err" || e2e_fail "devices $verb: $(cat "$work/err")"
done
e2e_finish

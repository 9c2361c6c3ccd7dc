#!/usr/bin/env bash
# kestrel delete-entry: the registration of the chosen view goes, backed up
# first; its namesake in the other view stays; the backup set is listed and
# puts the entry back where it was.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sets="$work/sets"
backup=$(kestrel_winpath "$sets")
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KTDelEntry'

wine reg add "$key" /v DisplayName /d 'KT Entry 32' /f /reg:32 >/dev/null 2>&1
wine reg add "$key" /v UninstallString /d 'C:\KTGone\uninst.exe' /f /reg:32 >/dev/null 2>&1
wine reg add "$key" /v DisplayName /d 'KT Entry 64' /f /reg:64 >/dev/null 2>&1
wine reg add "$key" /v UninstallString /d 'C:\KTLive\uninst.exe' /f /reg:64 >/dev/null 2>&1
wine reg query "$key" /reg:32 >/dev/null 2>&1 || e2e_fail "setup: no 32-bit entry"

wine "$kestrel" delete-entry KTDelEntry --yes --backup-dir "$backup" >/dev/null 2>"$work/err" </dev/null
[ $? -eq 2 ] || e2e_fail "a name of two programs was not a usage error: $(cat "$work/err")"

printf 'n\n' | wine "$kestrel" delete-entry KTDelEntry --view 32 --backup-dir "$backup" >/dev/null 2>&1
[ $? -eq 1 ] || e2e_fail "an unconfirmed delete-entry did not exit 1"
wine reg query "$key" /reg:32 >/dev/null 2>&1 || e2e_fail "an unconfirmed delete-entry deleted the entry"

wine "$kestrel" delete-entry KTDelEntry --view 32 --yes --json --backup-dir "$backup" >"$work/out.json" 2>"$work/err" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "delete-entry --view 32 exited $rc: $(cat "$work/err")"
/usr/bin/python3 - "$work/out.json" <<'PY' || e2e_fail "delete-entry --json: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
assert j["program"] == "KT Entry 32", j
assert j["backupSet"] and j["backupSet"].lower().endswith(".reg"), j
assert [k["removed"] for k in j["keys"]] == [True], j
PY
wine reg query "$key" /reg:32 >/dev/null 2>&1 && e2e_fail "the 32-bit entry is still there"
wine reg query "$key" /reg:64 /v DisplayName 2>/dev/null | grep -q 'KT Entry 64' || e2e_fail "the 64-bit namesake was touched"

set_name=$(wine "$kestrel" restore --list --backup-dir "$backup" 2>/dev/null | tr -d '\r' | head -n 1)
case "$set_name" in "KT Entry 32 ("*".Reg") ;; *) e2e_fail "the set is not listed: '$set_name'" ;; esac
wine "$kestrel" restore "$set_name" --backup-dir "$backup" >/dev/null 2>"$work/err" || e2e_fail "restore failed: $(cat "$work/err")"
wine reg query "$key" /reg:32 /v DisplayName 2>/dev/null | grep -q 'KT Entry 32' || e2e_fail "the 32-bit entry did not come back in its view"
wine reg query "$key" /reg:64 /v DisplayName 2>/dev/null | grep -q 'KT Entry 64' || e2e_fail "the restore changed the 64-bit namesake"
e2e_finish

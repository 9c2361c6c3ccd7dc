#!/usr/bin/env bash
# kestrel restore tells what came back: bad flag combinations are usage errors
# (exit 2); a set with a stored file gone exits 1, names it and is kept; a
# registry value that exists again stops a restore without a choice before
# anything changed, and --keep-existing keeps it; --json reports the counts.
set -eu
: "${KESTREL_BINARY_DIR:?}" "${WINEPREFIX:?}"
. "$(dirname "$0")/../../scripts/lib/wine-env.sh"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/restore-reports.XXXXXX")
trap 'rm -rf "$work"' EXIT
w() { kestrel_winpath "$1"; }
fail() { echo "FAIL: $*"; exit 1; }
json() { /usr/bin/python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

sets="$work/sets"
app="$WINEPREFIX/drive_c/Reports Demo"
mkdir -p "$sets" "$app"
bd=(--backup-dir "$(w "$sets")")

# Usage errors: nothing to do, or flags that contradict each other.
mkdir -p "$sets/U (1)"; printf '' > "$sets/U (1)/U (1).Info"
while IFS= read -r args; do
  set +e
  eval "wine \"\$kestrel\" restore $args \"\${bd[@]}\"" >/dev/null 2>"$work/err"; rc=$?
  set -e
  [ $rc -eq 2 ] || fail "restore $args: exit $rc, expected 2 ($(cat "$work/err"))"
done <<'CASES'

--list "U (1)"
--list --remove
--list --replace-all
"U (1)" --remove --replace-all
"U (1)" --remove --keep-existing
"U (1)" --replace-all --keep-existing
"U (1)" --info 'C:\x.Info'
--info 'C:\x.Info' --remove
CASES
rm -rf "$sets/U (1)"

# A folder set with its registration file: one stored file is there, one is gone.
set1="Gone Item (1-1-2011)"
mkdir -p "$sets/$set1"
printf 'here' > "$sets/$set1/here.txt"
printf '\xef\xbb\xbf"here.txt"="C:\\Reports Demo\\here.txt"\r\n"lost.txt"="C:\\Reports Demo\\lost.txt"\r\n' \
  > "$sets/$set1/$set1.Info"
set +e
wine "$kestrel" restore "$set1" "${bd[@]}" >"$work/out" 2>"$work/err"; rc=$?
set -e
[ $rc -eq 1 ] || fail "a set with a stored file gone exited $rc"
grep -q 'missing: C:\\Reports Demo\\lost.txt' "$work/err" || fail "the missing item is not named: $(cat "$work/err")"
grep -q 'kept' "$work/err" || fail "the kept set is not mentioned: $(cat "$work/err")"
[ "$(cat "$app/here.txt")" = here ] || fail "the stored file that was there did not come back"
grep -q 'lost.txt' "$sets/$set1/$set1.Info" || fail "the missing line left the list"
wine "$kestrel" restore --list "${bd[@]}" | tr -d '\r' | grep -qx "$set1" || fail "the set is no longer listed"
set +e
wine "$kestrel" restore "$set1" --json "${bd[@]}" >"$work/out" 2>/dev/null; rc=$?
set -e
[ $rc -eq 1 ] || fail "--json restore exited $rc"
[ "$(json 'd["missing"], d["failed"], d["setKept"], d["notRestored"][0]["state"]' < "$work/out")" = "1 0 True missing" ] \
  || fail "json report: $(cat "$work/out")"

# A registry value that exists again with other data.
wine reg add 'HKCU\Software\ReportsDemo' /v Mode /t REG_SZ /d backed-up /f >/dev/null
wine reg add 'HKCU\Software\ReportsDemo' /v Other /t REG_SZ /d also /f >/dev/null
set2="Reg Conflict (2-2-2012)"
mkdir -p "$sets/$set2"
wine regedit /e "$(w "$sets/$set2/$set2.Reg")" 'HKEY_CURRENT_USER\Software\ReportsDemo'
printf 'file' > "$sets/$set2/f.txt"
printf '\xef\xbb\xbf"f.txt"="C:\\Reports Demo\\f.txt"\r\n' > "$sets/$set2/$set2.Info"
wine reg delete 'HKCU\Software\ReportsDemo' /f >/dev/null
wine reg add 'HKCU\Software\ReportsDemo' /v Mode /t REG_SZ /d changed /f >/dev/null

set +e
wine "$kestrel" restore "$set2" "${bd[@]}" >/dev/null 2>"$work/err"; rc=$?
set -e
[ $rc -eq 1 ] || fail "a registry conflict without a choice exited $rc"
grep -q 'Mode already exists' "$work/err" || fail "the conflict is not named: $(cat "$work/err")"
[ ! -e "$app/f.txt" ] || fail "a file moved although the restore stopped"
if wine reg query 'HKCU\Software\ReportsDemo' /v Other >/dev/null 2>&1; then fail "registry data imported although the restore stopped"; fi

wine "$kestrel" restore "$set2" --keep-existing --json "${bd[@]}" >"$work/out" 2>/dev/null
[ "$(json 'd["restored"], d["declined"], d["registryImported"], d["setKept"]' < "$work/out")" = "1 1 True True" ] \
  || fail "keep-existing report: $(cat "$work/out")"
wine reg query 'HKCU\Software\ReportsDemo' /v Mode | grep -q changed || fail "--keep-existing replaced the value"
wine reg query 'HKCU\Software\ReportsDemo' /v Other | grep -q also || fail "the other value did not come back"
[ "$(cat "$app/f.txt")" = file ] || fail "the file did not come back"

wine "$kestrel" restore "$set2" --replace-all "${bd[@]}" >"$work/out" 2>"$work/err" || fail "replace-all: $(cat "$work/err")"
grep -q 'restored "Reg Conflict (2-2-2012)": 0 restored, 0 missing, 0 failed, 0 declined; registry data imported' "$work/out" \
  || fail "success line: $(cat "$work/out")"
wine reg query 'HKCU\Software\ReportsDemo' /v Mode | grep -q backed-up || fail "--replace-all kept the value"
[ ! -e "$sets/$set2" ] || fail "the set is still there after everything came back"

wine "$kestrel" restore --list --json "${bd[@]}" >"$work/out"
[ "$(json '[(r["name"], r["kind"]) for r in d]' < "$work/out")" = "[('$set1', 'folder')]" ] || fail "list json: $(cat "$work/out")"
[ "$(json '[r["size"] > 0 and len(r["date"]) > 0 for r in d]' < "$work/out")" = "[True]" ] || fail "list json size and date: $(cat "$work/out")"
wine reg delete 'HKCU\Software\ReportsDemo' /f >/dev/null
echo "restore reports ok"

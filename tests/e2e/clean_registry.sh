#!/usr/bin/env bash
# kestrel clean registry end to end: the dry run lists the lab's invalid
# entries and none of the valid ones (a 32-bit System32 path whose file lies in
# SysWOW64 among them) and changes nothing; --yes writes a backup set first,
# removes exactly what was listed, and "kestrel restore" of that set gives the
# registry editor's own export of the lab keys back line for line.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/clean.XXXXXX")
trap 'rm -rf "$work"' EXIT
w() { kestrel_winpath "$1"; }
sets="$work/sets"
lab='HKEY_LOCAL_MACHINE\SOFTWARE\KestrelCleanE2E'
lab32='HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\KestrelCleanE2E'
uninst='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KestrelCleanE2E'
# Wine's own entries stay out of this test (two patterns: --exclude repeats).
keep1='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\DirectMusic'
keep2='HKEY_LOCAL_MACHINE\SOFTWARE\*\Microsoft\DirectMusic'
long=$(printf 'LongName-%.0s0123456789' $(seq 1 40))

mkdir -p "$WINEPREFIX/drive_c/windows/syswow64"
printf 'MZ' > "$WINEPREFIX/drive_c/windows/syswow64/kestrel-e2e32.dll"
# The fixture as a UTF-16 registration file, so non-ASCII names arrive whole.
/usr/bin/python3 - "$work/lab.reg" "$long" <<'PY'
import sys
long = sys.argv[2]
text = "\r\n".join([
    "Windows Registry Editor Version 5.00", "",
    r"[HKEY_LOCAL_MACHINE\SOFTWARE\KestrelCleanE2E]",
    r'"Gone"="C:\\KestrelNowhere\\gone.exe"',
    r'"Kept"="plain words"',
    '"Before"=dword:00000007',
    '"Expanded"=hex(2):' + ",".join("%02x,00" % ord(c) for c in r"%SystemRoot%\KestrelNowhere\x.dll") + ",00,00",
    '"%s"="C:\\\\KestrelNowhere\\\\long.exe"' % long,
    '"Gelöscht ✓"="C:\\\\KestrelNowhere\\\\été.exe"',
    '"After"="last"', "",
    r"[HKEY_LOCAL_MACHINE\SOFTWARE\KestrelCleanE2E\Sub]",
    r'@="C:\\KestrelNowhere\\sub.exe"', "",
    r"[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\KestrelCleanE2E]",
    r'"Sys32"="C:\\windows\\system32\\kestrel-e2e32.dll"',
    r'"Gone32"="C:\\KestrelNowhere\\gone32.exe"', "",
    r"[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KestrelCleanE2E]",
    r'"DisplayName"="Kestrel Clean E2E"',
    r'"UninstallString"="\"C:\\KestrelNowhere\\uninst.exe\" /S"',
    '"EstimatedSize"=dword:00000400', "", ""])
open(sys.argv[1], "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
wine regedit /s "$(w "$work/lab.reg")" >/dev/null 2>&1
e2e_reg_exists "$lab" Gone || e2e_fail "setup: the lab was not imported"
for k in "$lab" "$lab32" "$uninst"; do
  n=$(echo "$k" | tr '\\' '_')
  wine regedit /e "$(w "$work/before-$n.reg")" "$k" >/dev/null 2>&1
done

# Dry run: lists, changes nothing.
wine "$kestrel" clean registry --groups 2,12 --exclude "$keep1" --exclude "$keep2" --json >"$work/dry.json" 2>"$work/err" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "dry run exited $rc: $(cat "$work/err")"
/usr/bin/python3 - "$work/dry.json" "$long" <<'PY' || e2e_fail "dry run listing: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
long = sys.argv[2]
assert j["Kind"] == "registry" and j["DryRun"] is True and j["BackupSet"] is None, j
found = {((i["Root"] + "\\" + i["Key"]).lower(), i["Name"], i["View"]) for g in j["Groups"] for i in g["Items"]}
lab = r"HKEY_LOCAL_MACHINE\SOFTWARE\KestrelCleanE2E"
want = {(lab, "Gone", 64), (lab, "Expanded", 64), (lab, long, 64), (lab, "Gelöscht ✓", 64), (lab + r"\Sub", "", 64),
        (r"HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\KestrelCleanE2E", "Gone32", 32),
        (r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KestrelCleanE2E", "UninstallString", 64)}
want = {(k.lower(), n, v) for k, n, v in want}
assert found == want, ("listed", sorted(found - want), "missing", sorted(want - found))
caps = {g["Index"]: g["Caption"] for g in j["Groups"]}
assert caps == {2: "System Settings", 12: "Uninstall Sections"}, caps
assert j["Totals"]["ItemCount"] == len(want), j["Totals"]
for g in j["Groups"]:
    for i in g["Items"]:
        assert i["Checked"] == 1 and i["Removed"] == 0 and i["GroupIndex"] == g["Index"], i
PY
e2e_reg_exists "$lab" Gone || e2e_fail "the dry run deleted a value"

# Usage errors and a backup that cannot be written.
wine "$kestrel" clean nonsense >/dev/null 2>&1 </dev/null; [ $? -eq 2 ] || e2e_fail "an unknown kind was not a usage error"
wine "$kestrel" clean registry --groups 17 >/dev/null 2>&1 </dev/null; [ $? -eq 2 ] || e2e_fail "group 17 was accepted"
wine "$kestrel" clean registry --groups 2-x >/dev/null 2>&1 </dev/null; [ $? -eq 2 ] || e2e_fail "a bad group list was accepted"
: > "$work/a-file"
wine "$kestrel" clean registry --groups 2,12 --exclude "$keep1" --exclude "$keep2" --yes --backup-dir "$(w "$work/a-file")\\sets" \
  >/dev/null 2>"$work/err" </dev/null
[ $? -eq 1 ] || e2e_fail "a failed backup did not exit 1"
grep -q "nothing was deleted" "$work/err" || e2e_fail "a failed backup was not reported: $(cat "$work/err")"
e2e_reg_exists "$lab" Gone || e2e_fail "a value was deleted although the backup failed"
e2e_reg_exists "$uninst" || e2e_fail "a key was deleted although the backup failed"

# Clean: the backup set comes first, then exactly the listed entries go.
wine "$kestrel" clean registry --groups 2,12 --exclude "$keep1" --exclude "$keep2" --yes --backup-dir "$(w "$sets")" \
  >"$work/out" 2>"$work/err" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "clean --yes exited $rc: $(cat "$work/err")"
head -n 1 "$work/out" | grep -q '^\[2\] System Settings' || e2e_fail "the listing does not come first: $(head -n 2 "$work/out")"
grep -q '^Backup set: .*Registry Cleaner (.*)\.Reg' "$work/out" || e2e_fail "no backup set printed: $(cat "$work/out")"
for v in Gone Expanded "$long"; do e2e_reg_exists "$lab" "$v" && e2e_fail "value ${v:0:20} is still there"; done
e2e_reg_exists "$lab" Kept || e2e_fail "a valid value was deleted"
e2e_reg_exists "$lab32" Sys32 || e2e_fail "the 32-bit System32 value was deleted"
e2e_reg_exists "$lab32" Gone32 && e2e_fail "the missing 32-bit value is still there"
e2e_reg_exists "$uninst" && e2e_fail "the uninstall entry is still there"

set_name=$(wine "$kestrel" restore --list --backup-dir "$(w "$sets")" 2>/dev/null | tr -d '\r' | head -n 1)
case "$set_name" in "Registry Cleaner ("*").Reg") ;; *) e2e_fail "the set is not listed: '$set_name'" ;; esac
wine "$kestrel" restore "$set_name" --backup-dir "$(w "$sets")" >/dev/null 2>"$work/err" </dev/null ||
  e2e_fail "restore failed: $(cat "$work/err")"
for k in "$lab" "$lab32" "$uninst"; do
  n=$(echo "$k" | tr '\\' '_')
  wine regedit /e "$(w "$work/after-$n.reg")" "$k" >/dev/null 2>&1
  cmp -s "$work/before-$n.reg" "$work/after-$n.reg" || {
    e2e_fail "$k differs after the restore"
    diff <(iconv -f UTF-16 -t UTF-8 "$work/before-$n.reg") <(iconv -f UTF-16 -t UTF-8 "$work/after-$n.reg") | head -20 >&2
  }
done
e2e_finish

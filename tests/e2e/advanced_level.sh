#!/usr/bin/env bash
# The advanced scan level on Tidewater Journal after its own uninstaller, with
# the same publisher's Tidewater Sketch and the similarly named Tidewater
# Journal Pro still installed: kestrel scan --level advanced lists the data in
# AppData and ProgramData, the per-user classes and the 32-bit keys as Sure and
# nothing of the other two; Basic finds none of it; kestrel remove takes the
# Sure items, and kestrel restore puts every value back in its own view.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
py=/usr/bin/python3
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

e2e_install tidewater || { echo "FAIL: installing the Tidewater programs" >&2; exit 1; }
pf86=$(e2e_win_env 'ProgramFiles(x86)')
dir="$pf86\\Tidewater Journal"
appdata=$(e2e_win_env APPDATA)
local_appdata=$(e2e_win_env LOCALAPPDATA)
programdata=$(e2e_win_env ProgramData)
uninst='HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Tidewater Journal'
e2e_reg_exists "$uninst" || e2e_fail "the journal's entry is not in the 32-bit view"
# --- --entry: the installed Sketch, seeded by its record (publisher included),
# with the journal still installed beside it
wine "$kestrel" scan --entry 'Tidewater Sketch' --level advanced --json >"$work/sketch.json" 2>/dev/null \
  || e2e_fail "kestrel scan --entry exited with $?"
"$py" - "$work/sketch.json" "$local_appdata" "$programdata" <<'PY' || e2e_fail "scan --entry: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
local, programdata = sys.argv[2].lower(), sys.argv[3].lower()
items = {f["path"].lower(): f["confidence"] for f in j["files"]}
for r in j["registry"]:
    for e in r["entries"]:
        items[(e["root"] + "\\" + e["path"]).lower()] = r["confidence"]
bad = []
if j["classification"] != 0: bad.append("classification %r: the entry is still there" % j["classification"])
for path in [local + r"\tidewater apps\tidewater sketch\cache.db", programdata + r"\tidewater apps\tidewater sketch\brushes.dat",
             r"hkey_current_user\software\tidewater apps\tidewater sketch"]:
    if items.get(path) != "Sure": bad.append("%s as Sure, got %r" % (path, items.get(path)))
bad += ["the journal's: " + i for i in items if "journal" in i]
for b in bad: print("  " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY

wine "$dir\\uninst.exe" /S || e2e_fail "uninst.exe /S exited with $?"
e2e_wait_key_gone "$uninst" 60 || e2e_fail "the uninstaller did not finish"
sleep 1
[ -f "$(e2e_unix_path "$appdata\\Tidewater Journal\\journal.ini")" ] || e2e_fail "the uninstaller took the roaming data"

# --- the scan at both levels
wine "$kestrel" scan "$dir" --level advanced --publisher 'Tidewater Apps Ltd' --json >"$work/advanced.json" \
  2>"$work/advanced.err" || e2e_fail "kestrel scan --level advanced exited with $?"
# Basic takes only an existing path: the folder, empty, for the moment.
mkdir -p "$(e2e_unix_path "$dir")"
wine "$kestrel" scan "$dir" --json >"$work/basic.json" 2>"$work/basic.err" || e2e_fail "kestrel scan exited with $?"
rmdir "$(e2e_unix_path "$dir")"
"$py" - "$work/advanced.json" "$work/basic.json" "$appdata" "$local_appdata" "$programdata" <<'PY' || e2e_fail "scan: see above"
import json, sys
adv = json.load(open(sys.argv[1], encoding="utf-8"))
basic = json.load(open(sys.argv[2], encoding="utf-8"))
appdata, local, programdata = (p.lower() for p in sys.argv[3:6])
bad = []
def need(cond, what):
    if not cond: bad.append(what)
files = {f["path"].lower(): f for f in adv["files"]}
for f in adv["files"]:
    need(f.get("confidence") in ("Sure", "Likely"), "confidence of %s" % f["path"])
for path in [appdata + r"\tidewater journal", appdata + r"\tidewater journal\journal.ini",
             appdata + r"\tidewater journal\entries\2026-01-01.txt",
             local + r"\tidewater apps\tidewater journal\cache.db", programdata + r"\tidewater journal\license.dat"]:
    need(path in files and files[path]["confidence"] == "Sure", "Sure file %s" % path)
entries = {}
for r in adv["registry"]:
    for e in r["entries"]:
        key = (e["root"] + "\\" + e["path"] + ("" if e["isKey"] else "[" + e["value"] + "]")).lower()
        entries[key] = (r["confidence"], e["view"])
clsid32 = "{7c2a4e91-5b3d-4f6a-8e1c-9d0b2a3c4e51}"
clsid_user = "{7c2a4e91-5b3d-4f6a-8e1c-9d0b2a3c4e52}"
for key, view in [(r"hkey_current_user\software\tidewater apps\tidewater journal", 64),
                  (r"hkey_local_machine\software\wow6432node\tidewater journal", 32),
                  (r"hkey_local_machine\software\wow6432node\microsoft\windows\currentversion\run[tidewater journal]", 32),
                  (r"hkey_local_machine\software\wow6432node\classes\clsid" + "\\" + clsid32, 32),
                  (r"hkey_current_user\software\classes\clsid" + "\\" + clsid_user, 64),
                  (r"hkey_current_user\software\classes\.tjentry", 64),
                  (r"hkey_current_user\software\classes\tidewaterjournal.entry", 64)]:
    need(entries.get(key) == ("Sure", view), "%s: want Sure in view %d, got %r" % (key, view, entries.get(key)))
everything = list(files) + list(entries)
for item in everything:
    need("sketch" not in item and "journal pro" not in item, "an item of another program: " + item)
need(local + r"\tidewater apps" not in files, "the publisher's folder that holds the sketch's data")
need(r"hkey_current_user\software\tidewater apps" not in entries, "the publisher's key that holds the sketch's")
for f in basic["files"]:
    need(not f["path"].lower().startswith(appdata) and not f["path"].lower().startswith(programdata),
         "basic found data " + f["path"])
for r in basic["registry"]:
    need(all("wow6432node" not in e["path"].lower() for e in r["entries"]), "basic found a 32-bit key")
for b in bad: print("  " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY

# --- removal of the Sure items, then restore into the same views
wine "$kestrel" remove "$dir" --level advanced --publisher 'Tidewater Apps Ltd' --yes --backup-dir 'C:\bk' \
  >"$work/remove.out" 2>"$work/remove.err" || { e2e_fail "kestrel remove exited with $?"; cat "$work/remove.err" >&2; }
[ -e "$(e2e_unix_path "$appdata\\Tidewater Journal")" ] && e2e_fail "the roaming data is still there"
wine reg query 'HKLM\SOFTWARE\Tidewater Journal' /reg:32 >/dev/null 2>&1 && e2e_fail "the 32-bit key is still there"
wine reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' /v 'Tidewater Journal' /reg:32 >/dev/null 2>&1 \
  && e2e_fail "the 32-bit run value is still there"
[ -f "$(e2e_unix_path "$local_appdata\\Tidewater Apps\\Tidewater Sketch\\cache.db")" ] || e2e_fail "the sketch's data went"
[ -f "$(e2e_unix_path "$programdata\\Tidewater Apps\\Tidewater Sketch\\brushes.dat")" ] || e2e_fail "the sketch's shared data went"
[ -f "$(e2e_unix_path "$appdata\\Tidewater Journal Pro\\pro.ini")" ] || e2e_fail "the pro's data went"
e2e_reg_exists 'HKCU\Software\Tidewater Apps\Tidewater Sketch' || e2e_fail "the sketch's key went"
wine reg query 'HKLM\SOFTWARE\Tidewater Journal Pro' /reg:64 >/dev/null 2>&1 || e2e_fail "the pro's key went"

set_name=$(wine "$kestrel" restore --list --backup-dir 'C:\bk' 2>/dev/null | tr -d '\r' | grep '^Tidewater' | head -n 1)
[ -n "$set_name" ] || e2e_fail "no backup set listed"
wine "$kestrel" restore "$set_name" --backup-dir 'C:\bk' --replace-all >/dev/null 2>&1 || e2e_fail "kestrel restore exited with $?"
data=$(wine reg query 'HKLM\SOFTWARE\Tidewater Journal' /v InstallDir /reg:32 2>/dev/null | tr -d '\r' \
  | sed -n 's/^    .*    REG_[A-Z_]*    //p')
[ "$data" = "$dir" ] || e2e_fail "the 32-bit value came back as '$data'"
wine reg query 'HKLM\SOFTWARE\Tidewater Journal' /reg:64 >/dev/null 2>&1 && e2e_fail "the value landed in the 64-bit view"
wine reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' /v 'Tidewater Journal' /reg:32 >/dev/null 2>&1 \
  || e2e_fail "the 32-bit run value did not come back"
wine reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' /v 'Tidewater Journal' /reg:64 >/dev/null 2>&1 \
  && e2e_fail "the run value landed in the 64-bit view"
cmp -s "$(e2e_unix_path "$appdata\\Tidewater Journal\\journal.ini")" <(printf '[view]\r\nzoom=125\r\n') \
  || e2e_fail "journal.ini did not come back byte for byte"
e2e_reg_exists 'HKCU\Software\Tidewater Apps\Tidewater Journal' Window || e2e_fail "the user key did not come back"
e2e_finish

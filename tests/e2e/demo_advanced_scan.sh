#!/usr/bin/env bash
# The demo after each program's own uninstaller: kestrel scan --level advanced
# on each program's folder lists its data in AppData and ProgramData (and, for
# Tidewater Journal, its 32-bit keys) as Sure, and nothing of any other demo
# program.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
py=/usr/bin/python3
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

e2e_install || { echo "FAIL: installing the demo programs" >&2; exit 1; }
cv='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
cv32='HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
pf=$(e2e_win_env ProgramFiles)
pf86=$(e2e_win_env 'ProgramFiles(x86)')
uninstall() {   # uninstaller, entry key
  wine "$1" /S || e2e_fail "$1 /S exited with $?"
  e2e_wait_key_gone "$2" 60 || e2e_fail "$1 did not finish"
}
uninstall "$pf\\Kestrel Demo Editor\\uninst.exe" "$cv\\Kestrel Demo Editor"
uninstall "$pf\\Leftover Lab\\uninst.exe" "$cv\\Leftover Lab"
uninstall "$pf86\\Tidewater Journal\\uninst.exe" "$cv32\\Tidewater Journal"
sleep 1

scan() {   # name folder [publisher]
  wine "$kestrel" scan "$2" --level advanced ${3:+--publisher "$3"} --json >"$work/$1.json" 2>/dev/null \
    || e2e_fail "kestrel scan --level advanced $2 exited with $?"
}
scan editor "$pf\\Kestrel Demo Editor"
scan lab "$pf\\Leftover Lab"
scan journal "$pf86\\Tidewater Journal" 'Tidewater Apps Ltd'

"$py" - "$work" "$(e2e_win_env APPDATA)" "$(e2e_win_env LOCALAPPDATA)" "$(e2e_win_env ProgramData)" <<'PY' \
  || e2e_fail "the advanced scans: see above"
import json, os, sys
work, appdata, local, programdata = sys.argv[1], *(p.lower() for p in sys.argv[2:5])
bad = []
def need(cond, what):
    if not cond: bad.append(what)
# Each program's own words; an item naming another program's is that program's.
names = {"editor": ["kestrel demo editor", "kestreleditor", "kestreldemo"],
         "lab": ["leftover lab", "leftoverlab", "lab help"],
         "journal": ["tidewater journal", "tidewaterjournal", "tjentry", "7c2a4e91"]}
others = names["editor"] + names["lab"] + names["journal"] + ["demo notes", "legacy viewer", "oldtown",
                                                              "sakura", "demo data service", "tidewater sketch",
                                                              "journal pro", "orphaned tool"]
sure = {"editor": [appdata + r"\kestrel demo editor\recent.txt"],
        "lab": [appdata + r"\leftover lab\settings.ini", local + r"\leftover lab\cache\index.dat",
                programdata + r"\leftover lab\license.dat"],
        "journal": [appdata + r"\tidewater journal\journal.ini", local + r"\tidewater apps\tidewater journal\cache.db",
                    programdata + r"\tidewater journal\license.dat",
                    r"hkey_local_machine\software\wow6432node\tidewater journal",
                    r"hkey_current_user\software\tidewater apps\tidewater journal"]}
for program in names:
    j = json.load(open(os.path.join(work, program + ".json"), encoding="utf-8"))
    items = {f["path"].lower(): f["confidence"] for f in j["files"]}
    for r in j["registry"]:
        for e in r["entries"]:
            items[(e["root"] + "\\" + e["path"]).lower()] = r["confidence"]
            items[(e["root"] + "\\" + e["path"] + "[" + e["value"] + "]").lower()] = r["confidence"]
    for path in sure[program]:
        need(items.get(path) == "Sure", "%s: %s as Sure, got %r" % (program, path, items.get(path)))
    foreign = [n for n in others if n not in names[program]]
    for item in items:
        for n in foreign:
            need(n not in item or any(own in item for own in names[program]), "%s lists %s" % (program, item))
for b in bad: print("  " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
e2e_finish

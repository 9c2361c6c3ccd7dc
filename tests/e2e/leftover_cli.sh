#!/usr/bin/env bash
# kestrel scan and kestrel remove on Leftover Lab after its careless uninstaller:
# the JSON of the scan names every trace; a removal that is not confirmed, or
# that targets a protected folder, removes nothing; a confirmed removal takes
# every trace into a backup set that kestrel restore lists and puts back.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
py=/usr/bin/python3
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

e2e_install lab || { echo "FAIL: installing Leftover Lab" >&2; exit 1; }
dir='C:\Program Files\Leftover Lab'
group='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Leftover Lab'
clsid='{6E3F1C52-8A4B-4D1E-9F07-2B5C8D9A4E11}'
cv='SOFTWARE\Microsoft\Windows\CurrentVersion'
wine "$dir\\uninst.exe" /S || e2e_fail "uninst.exe /S exited with $?"
e2e_wait_key_gone "HKLM\\$cv\\Uninstall\\Leftover Lab" 60 || e2e_fail "the uninstaller did not finish"
sleep 1

# --- scan --json
wine "$kestrel" scan "$dir" --json >"$work/scan.json" 2>"$work/scan.err" || e2e_fail "kestrel scan exited with $?"
"$py" - "$work/scan.json" <<'EOF' || e2e_fail "kestrel scan --json: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
bad = []
def need(cond, what):
    if not cond: bad.append(what)
need(j["classification"] == 4, "classification %r" % j["classification"])
files = {f["path"].lower(): f for f in j["files"]}
for f in j["files"]:
    need(set(f) >= {"path", "kind", "size"}, "file fields %r" % sorted(f))
d = r"c:\program files\leftover lab"
g = r"c:\programdata\microsoft\windows\start menu\programs\leftover lab"
for path, kind in [(d, "Folder (Start Menu)"), (d + r"\bin\plugins\labplugin.dll", "Accessorial Document (Start Menu)"),
                   (g + r"\lab help.lnk", "Shortcut (Start Menu)"), (g, "Folder (Start Menu)"),
                   (r"c:\users\public\desktop\leftover lab.lnk", "Shortcut (All User's DeskTop)")]:
    need(path in files and files[path]["kind"] == kind, "file %s as %s" % (path, kind))
need(files.get(d + r"\lab.ini", {}).get("size") == 26, "size of lab.ini")
kinds = {}
for r in j["registry"]:
    need(set(r) >= {"kind", "caption", "entries"}, "registry fields %r" % sorted(r))
    for e in r["entries"]:
        need(set(e) >= {"root", "path", "value", "isKey"}, "entry fields %r" % sorted(e))
    kinds.setdefault(r["kind"], []).append(r)
for kind, count in [("Service / Driver", 1), ("File Type", 4), ("Dll, Com/ActiveX ID", 1), ("Dll/Com/ActiveX ID", 1),
                    ("Help Entries", 2), ("Dll Entry", 1), ("Application Path", 2), ("Run Location", 2),
                    ("Software Entry", 2)]:
    need(len(kinds.get(kind, [])) == count, "%d %s items, got %d" % (count, kind, len(kinds.get(kind, []))))
tray = [r for r in kinds.get("Run Location", []) if r["entries"][0]["root"] == "HKEY_CURRENT_USER"]
need(len(tray) == 1 and tray[0]["entries"][0]["value"] == "LeftoverLabTray" and tray[0]["entries"][0]["isKey"] is False
     and tray[0]["caption"].startswith("%ProgramFiles%"), "the tray Run value item")
for b in bad: print("  " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
EOF

# --- not confirmed, protected, missing: nothing happens
echo n | wine "$kestrel" remove "$dir" --backup-dir 'C:\bk' >/dev/null 2>&1 && e2e_fail "an unconfirmed removal exited 0"
[ -f "$(e2e_unix_path "$dir\\lab.ini")" ] || e2e_fail "an unconfirmed removal removed files"
out=$(wine "$kestrel" remove 'C:\windows' --yes --backup-dir 'C:\bk' 2>&1) && e2e_fail "removing C:\\windows exited 0"
echo "$out" | grep -q "refused" || e2e_fail "no refusal reason for C:\\windows: $out"
wine "$kestrel" remove 'C:\no such folder' --yes >/dev/null 2>&1 && e2e_fail "removing a missing path exited 0"
[ -e "$(e2e_unix_path 'C:\bk')" ] && e2e_fail "a refused removal made a backup folder"

# --- the removal
wine "$kestrel" remove "$dir" --yes --backup-dir 'C:\bk' >"$work/remove.out" 2>"$work/remove.err" \
  || e2e_fail "kestrel remove exited with $?: $(cat "$work/remove.err")"
set_base=$(tr -d '\r' <"$work/remove.out" | sed -n 's/^Backup set: //p')
case $set_base in 'C:\bk\Leftover Lab ('*) ;; *) e2e_fail "backup set path: '$set_base'" ;; esac
for ext in Info Reg; do
  [ -f "$(e2e_unix_path "$set_base.$ext")" ] || e2e_fail "the set has no .$ext"
done
iconv -f UTF-16LE -t UTF-8 "$(e2e_unix_path 'C:\bk\FileDelBk\BackupRecord.ini')" 2>/dev/null | tr -d '\r' \
  | grep -qF "$set_base.Info=1" || e2e_fail "BackupRecord.ini does not record the set"

traces=(
  "x|dir|$dir|"
  "x|dir|$group|"
  "x|file|C:\\users\\Public\\Desktop\\Leftover Lab.lnk|"
  "x|reg|HKLM\\$cv\\App Paths\\LeftoverLab.exe|-"
  "x|reg|HKLM\\SOFTWARE\\Classes\\Applications\\LeftoverLab.exe|-"
  "x|reg|HKLM\\$cv\\Run|Leftover Lab Agent"
  "x|reg|HKCU\\$cv\\Run|LeftoverLabTray"
  "x|reg|HKLM\\SOFTWARE\\Classes\\.lablog|-"
  "x|reg|HKLM\\SOFTWARE\\Classes\\LeftoverLab.Template|-"
  "x|reg|HKLM\\SOFTWARE\\Classes\\CLSID\\$clsid|-"
  "x|reg|HKLM\\$cv\\SharedDLLs|$dir\\bin\\LabCore.dll"
  "x|reg|HKLM\\SOFTWARE\\Microsoft\\Windows\\Html Help|LeftoverLab.chm"
  "x|reg|HKLM\\SYSTEM\\CurrentControlSet\\Services\\LeftoverLabSvc|-"
  "x|reg|HKLM\\SOFTWARE\\Leftover Lab|-"
  "x|reg|HKCU\\Software\\Leftover Lab|-"
)
for line in "${traces[@]}"; do
  IFS='|' read -r _ kind path value <<<"$line"
  e2e_trace_exists "$kind" "$path" "$value" && e2e_fail "after removal still there: $kind $path ${value:+[$value]}"
done
e2e_reg_exists "HKLM\\$cv\\Run" || e2e_fail "the Run key itself was removed"
wine sc query LeftoverLabSvc 2>/dev/null | grep -q LeftoverLabSvc && e2e_fail "the service is still registered"

# --- the Restore Center's console finds the set and puts it back
set_name=$(basename "$(e2e_unix_path "${set_base%\\*}")")
wine "$kestrel" restore --list --backup-dir 'C:\bk' 2>/dev/null | tr -d '\r' | grep -qxF "$set_name" \
  || e2e_fail "kestrel restore --list does not list '$set_name'"
wine "$kestrel" restore "$set_name" --backup-dir 'C:\bk' --replace-all >/dev/null 2>&1 \
  || e2e_fail "kestrel restore exited with $?"
for line in "${traces[@]}"; do
  IFS='|' read -r _ kind path value <<<"$line"
  e2e_trace_exists "$kind" "$path" "$value" || e2e_fail "not restored: $kind $path ${value:+[$value]}"
done
[ "$(e2e_reg_data "HKCU\\$cv\\Run" LeftoverLabTray)" = '%ProgramFiles%\Leftover Lab\LeftoverLab.exe /tray' ] \
  || e2e_fail "the tray Run value came back changed"

# --- the other backup choices: zip without registry export (the archive checked
# by unzip), and no backup at all
wine "$kestrel" remove "$dir" --yes --zip --no-registry-backup --backup-dir 'C:\bk2' >"$work/zip.out" 2>"$work/zip.err" \
  || e2e_fail "kestrel remove --zip exited with $?: $(cat "$work/zip.err")"
zip_base=$(tr -d '\r' <"$work/zip.out" | sed -n 's/^Backup set: //p')
case $zip_base in 'C:\bk2\Leftover Lab ('*')') ;; *) e2e_fail "zip backup set path: '$zip_base'" ;; esac
zip_file=$(e2e_unix_path "$zip_base.zip")
[ -f "$zip_file" ] || e2e_fail "no archive $zip_base.zip"
[ -e "$(e2e_unix_path "$zip_base.Reg")" ] && e2e_fail "a registry export was made although not asked for"
unzip -tq "$zip_file" >/dev/null 2>&1 || e2e_fail "unzip -t does not accept the archive"
unzip -l "$zip_file" 2>/dev/null | grep -q 'C/Program Files/Leftover Lab/bin/plugins/LabPlugin.dll' \
  || e2e_fail "the archive has no entry for LabPlugin.dll with its drive and folders"
[ -e "$(e2e_unix_path "$dir")" ] && e2e_fail "the zip removal left the program folder"

mkdir -p "$(e2e_unix_path 'C:\Scratch Tool')"
echo scratch >"$(e2e_unix_path 'C:\Scratch Tool\tool.txt')"
out=$(wine "$kestrel" remove 'C:\Scratch Tool' --yes --no-file-backup --no-registry-backup --backup-dir 'C:\bk3' 2>&1) \
  || e2e_fail "kestrel remove without backups exited with $?: $out"
echo "$out" | tr -d '\r' | grep -q '^Backup set:' && e2e_fail "a removal without backups names a set: $out"
[ -e "$(e2e_unix_path 'C:\Scratch Tool')" ] && e2e_fail "the removal without backups left the folder"
[ -e "$(e2e_unix_path 'C:\bk3')" ] && e2e_fail "a removal without backups made a backup folder"
e2e_finish

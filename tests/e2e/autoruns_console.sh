#!/usr/bin/env bash
# kestrel autoruns: a program's start-up values in both views, its per-user
# value, an image hijack with a mitigation value, a 32-bit browser helper
# object, a shell extension and a scheduled task are listed in their views
# (checked against reg query /reg:32 and /reg:64), a shell extension of
# Windows is not; deleting them removes exactly those (the 64-bit twin of the
# 32-bit value stays; the scheduler's own tool finds the task gone); the
# restore puts everything back, the registry byte for byte as the registry
# editor exports it, the task registered again.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
backup=$(kestrel_winpath "$work/sets")
run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
urun='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
ifeo='HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\kte2e.exe'
clsid='{4B1D0E2E-0000-4000-8000-0000000000E2}'
bho="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\$clsid"

wine reg add "$run" /v KTE2E /d 'C:\KT32\tray.exe /min' /f /reg:32 >/dev/null 2>&1
wine reg add "$run" /v KTE2E /d 'C:\KT64\tray.exe' /f /reg:64 >/dev/null 2>&1
wine reg add "$urun" /v KTE2EUser /d 'C:\KTUser\agent.exe' /f >/dev/null 2>&1
wine reg add "$ifeo" /v Debugger /d 'C:\KT\hook.exe' /f /reg:64 >/dev/null 2>&1
wine reg add "$ifeo" /v MitigationOptions /t REG_QWORD /d 256 /f /reg:64 >/dev/null 2>&1
wine reg add "$bho" /f /reg:32 >/dev/null 2>&1
wine reg add "HKLM\\SOFTWARE\\Classes\\CLSID\\$clsid\\InprocServer32" /ve /d 'C:\KT32\bho.dll' /f /reg:32 >/dev/null 2>&1

ext='{4B1D0E2E-0000-4000-8000-0000000000E3}'
winext='{4B1D0E2E-0000-4000-8000-0000000000E4}'
wine reg add "HKLM\\SOFTWARE\\Classes\\CLSID\\$ext\\InprocServer32" /ve /d 'C:\KT64\menu.dll' /f /reg:64 >/dev/null 2>&1
wine reg add 'HKLM\SOFTWARE\Classes\*\shellex\ContextMenuHandlers\KTE2EMenu' /ve /d "$ext" /f /reg:64 >/dev/null 2>&1
wine reg add "HKLM\\SOFTWARE\\Classes\\CLSID\\$winext\\InprocServer32" /ve /d 'C:\windows\system32\ktwin.dll' /f /reg:64 >/dev/null 2>&1
wine reg add 'HKLM\SOFTWARE\Classes\Folder\shellex\ContextMenuHandlers\KTE2EWinMenu' /ve /d "$winext" /f /reg:64 >/dev/null 2>&1
# A task as Windows keeps it: a definition file the scheduler knows.
wine net start Schedule >/dev/null 2>&1
tasks="$WINEPREFIX/drive_c/windows/system32/tasks"
mkdir -p "$tasks"
printf '<?xml version="1.0" encoding="UTF-16"?>\r\n<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">\r\n  <Actions Context="Author">\r\n    <Exec>\r\n      <Command>C:\\KT64\\updater.exe</Command>\r\n      <Arguments>/daily</Arguments>\r\n    </Exec>\r\n  </Actions>\r\n</Task>\r\n' |
  iconv -f utf-8 -t utf-16 >"$tasks/KTE2ETask"

wine "$kestrel" autoruns --json >"$work/list.json" 2>"$work/err" </dev/null || e2e_fail "autoruns --json failed: $(cat "$work/err")"
/usr/bin/python3 - "$work/list.json" "$work/ids" <<'PY' || e2e_fail "the listing: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
run = [e for e in j["startup"] if e["EntryName"] == "KTE2E"]
assert sorted(e["view"] for e in run) == [32, 64], run
e32 = next(e for e in run if e["view"] == 32)
assert "WOW6432Node" in e32["Location"], e32
assert e32["ProgramPath"] == "C:\\KT32\\tray.exe", e32
user = [e for e in j["startup"] if e["EntryName"] == "KTE2EUser"]
assert len(user) == 1 and user[0]["view"] == "shared", user
hijack = [o for o in j["system"] if o["Name"] == "kte2e.exe"]
assert len(hijack) == 1 and hijack[0]["view"] == 64 and hijack[0]["Target"] == "C:\\KT\\hook.exe", hijack
bho = [b for b in j["browser"] if b["ClassId"] == "{4B1D0E2E-0000-4000-8000-0000000000E2}"]
assert len(bho) == 1 and bho[0]["view"] == 32 and bho[0]["Name"] == bho[0]["ClassId"], bho
assert "WOW6432Node" in bho[0]["KeyPath"], bho
menu = [o for o in j["system"] if o["Name"] == "KTE2EMenu"]
assert len(menu) == 1 and menu[0]["view"] == 64 and menu[0]["Target"] == "C:\\KT64\\menu.dll", menu
assert not [o for o in j["system"] if o["Name"] == "KTE2EWinMenu"], "a shell extension of Windows is listed"
task = [t for t in j["tasks"] if t["Path"] == "\\KTE2ETask"]
assert len(task) == 1 and task[0]["Command"] == "C:\\KT64\\updater.exe" and task[0]["Registered"], task
# Every id is unique.
ids = [x["id"] for k in ("startup", "tasks", "browser", "system") for x in j[k]]
assert len(ids) == len(set(ids)), ids
open(sys.argv[2], "w").write(" ".join([e32["id"], user[0]["id"], hijack[0]["id"], bho[0]["id"], menu[0]["id"], task[0]["id"]]))
PY
ids=$(cat "$work/ids")

# The registry editor's export of each key before the deletion.
keys=("HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"
      "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\kte2e.exe"
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\$clsid"
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\*\\shellex\\ContextMenuHandlers\\KTE2EMenu")
for i in "${!keys[@]}"; do
  wine regedit /e "$(kestrel_winpath "$work")\\before$i.reg" "${keys[$i]}" >/dev/null 2>&1
done

wine "$kestrel" autoruns delete no-such-id --yes --backup-dir "$backup" >/dev/null 2>&1 </dev/null
[ $? -eq 2 ] || e2e_fail "an unknown id was not a usage error"
# shellcheck disable=SC2086
wine "$kestrel" autoruns delete $ids --yes --json --backup-dir "$backup" >"$work/del.json" 2>"$work/err" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "delete exited $rc: $(cat "$work/err")"
/usr/bin/python3 - "$work/del.json" <<'PY' || e2e_fail "the delete report: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
assert j["backupSet"], j
assert [i["status"] for i in j["items"]] == ["done"] * 6, j["items"]
PY
wine reg query "$run" /v KTE2E /reg:32 >/dev/null 2>&1 && e2e_fail "the 32-bit value is still there"
wine reg query "$run" /v KTE2E /reg:64 2>/dev/null | grep -q 'KT64' || e2e_fail "the 64-bit twin was touched"
wine reg query "$urun" /v KTE2EUser >/dev/null 2>&1 && e2e_fail "the user's value is still there"
wine reg query "$ifeo" /v Debugger /reg:64 >/dev/null 2>&1 && e2e_fail "the debugger is still there"
wine reg query "$ifeo" /v MitigationOptions /reg:64 >/dev/null 2>&1 || e2e_fail "the mitigation value went with the debugger"
wine reg query "$bho" /reg:32 >/dev/null 2>&1 && e2e_fail "the helper object's key is still there"
wine reg query 'HKLM\SOFTWARE\Classes\*\shellex\ContextMenuHandlers\KTE2EMenu' >/dev/null 2>&1 && e2e_fail "the shell extension is still there"
wine reg query 'HKLM\SOFTWARE\Classes\Folder\shellex\ContextMenuHandlers\KTE2EWinMenu' >/dev/null 2>&1 || e2e_fail "Windows' shell extension was touched"
wine schtasks /delete /tn KTE2ETask /f >/dev/null 2>&1 && e2e_fail "schtasks still finds the deleted task"

set_name=$(wine "$kestrel" restore --list --backup-dir "$backup" 2>/dev/null | tr -d '\r' | head -n 1)
case "$set_name" in "Malware Cleaner ("*) ;; *) e2e_fail "the set is not listed: '$set_name'" ;; esac
wine "$kestrel" restore "$set_name" --backup-dir "$backup" >/dev/null 2>"$work/err" </dev/null || e2e_fail "restore failed: $(cat "$work/err")"
for i in "${!keys[@]}"; do
  wine regedit /e "$(kestrel_winpath "$work")\\after$i.reg" "${keys[$i]}" >/dev/null 2>&1
  cmp -s "$work/before$i.reg" "$work/after$i.reg" || e2e_fail "${keys[$i]} differs after the restore: $(diff <(iconv -f utf-16 -t utf-8 "$work/before$i.reg") <(iconv -f utf-16 -t utf-8 "$work/after$i.reg") | head -5)"
done
wine "$kestrel" autoruns --json >"$work/after.json" 2>/dev/null </dev/null
/usr/bin/python3 - "$work/after.json" <<'PY' || e2e_fail "the task did not come back registered"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
task = [t for t in j["tasks"] if t["Path"] == "\\KTE2ETask"]
assert len(task) == 1 and task[0]["Registered"], task
PY
e2e_finish

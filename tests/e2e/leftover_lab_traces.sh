#!/usr/bin/env bash
# The Leftover Lab fixture leaves exactly the traces the leftover scan tests rely
# on: after a real install every trace is there, and after its real (careless)
# uninstaller only the main program, the uninstaller and the Uninstall entry are
# gone while everything else stays.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"

e2e_install lab || { echo "FAIL: installing Leftover Lab" >&2; exit 1; }

profile=$(e2e_win_env USERPROFILE)
[ -n "$profile" ] || { echo "FAIL: no USERPROFILE in the prefix" >&2; exit 1; }
dir='C:\Program Files\Leftover Lab'
clsid='{6E3F1C52-8A4B-4D1E-9F07-2B5C8D9A4E11}'
typelib='{A1C4E7B2-3D5F-4A68-8B9C-0D1E2F3A4B5C}'
cv='SOFTWARE\Microsoft\Windows\CurrentVersion'
uninst_key="HKLM\\$cv\\Uninstall\\Leftover Lab"

# A trace table (see e2e-lib.bash).
traces=(
  "gone|file|$dir\\LeftoverLab.exe"
  "gone|file|$dir\\uninst.exe"
  "gone|reg|$uninst_key|-"
  "kept|file|$dir\\lab.ini"
  "kept|file|$dir\\bin\\LabCore.dll"
  "kept|file|$dir\\bin\\plugins\\LabPlugin.dll"
  "kept|file|$dir\\service\\LabService.exe"
  "kept|file|$dir\\data\\samples\\first.lablog"
  "kept|file|$dir\\data\\samples\\second.lablog"
  "kept|file|$dir\\data\\templates\\default.labtpl"
  "kept|file|$dir\\help\\LeftoverLab.chm"
  "kept|file|C:\\ProgramData\\Leftover Lab\\license.dat"
  "kept|file|$profile\\AppData\\Roaming\\Leftover Lab\\settings.ini"
  "kept|file|$profile\\AppData\\Local\\Leftover Lab\\cache\\index.dat"
  "kept|file|C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Leftover Lab\\Leftover Lab.lnk"
  "kept|file|C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Leftover Lab\\Lab Help.lnk"
  "kept|file|C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Leftover Lab\\Uninstall Leftover Lab.lnk"
  "kept|file|C:\\users\\Public\\Desktop\\Leftover Lab.lnk"
  "kept|reg|HKLM\\$cv\\App Paths\\LeftoverLab.exe|"
  "kept|reg|HKLM\\SOFTWARE\\Classes\\Applications\\LeftoverLab.exe\\shell\\open\\command|"
  "kept|reg|HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run|Leftover Lab Agent"
  "kept|reg|HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run|LeftoverLabTray"
  "kept|reg|HKLM\\SOFTWARE\\Classes\\.lablog|"
  "kept|reg|HKLM\\SOFTWARE\\Classes\\LeftoverLab.Log\\DefaultIcon|"
  "kept|reg|HKLM\\SOFTWARE\\Classes\\LeftoverLab.Log\\shell\\open\\command|"
  "kept|reg|HKLM\\SOFTWARE\\Classes\\.labtpl|"
  "kept|reg|HKLM\\SOFTWARE\\Classes\\LeftoverLab.Template\\shell\\open\\command|"
  "kept|reg|HKLM\\SOFTWARE\\Classes\\CLSID\\$clsid\\InprocServer32|"
  "kept|reg|HKLM\\SOFTWARE\\Classes\\CLSID\\$clsid\\TypeLib|"
  "kept|reg|HKLM\\SOFTWARE\\Classes\\TypeLib\\$typelib\\1.0\\0\\win64|"
  "kept|reg|HKLM\\$cv\\SharedDLLs|$dir\\bin\\LabCore.dll"
  "kept|reg|HKLM\\SOFTWARE\\Microsoft\\Windows\\Help|LeftoverLab.chm"
  "kept|reg|HKLM\\SOFTWARE\\Microsoft\\Windows\\Html Help|LeftoverLab.chm"
  "kept|reg|HKLM\\SYSTEM\\CurrentControlSet\\Services\\LeftoverLabSvc|ImagePath"
  "kept|reg|HKLM\\SOFTWARE\\Leftover Lab|InstallDir"
  "kept|reg|HKCU\\Software\\Leftover Lab\\Settings|LastWorkspace"
)

# The data the leftover scan matches on, exactly as written.
expect_data() {  # key value expected
  local got
  got=$(e2e_reg_data "$1" "$2") || { e2e_fail "cannot read $1 [$2]"; return; }
  [ "$got" = "$3" ] || e2e_fail "$1 [$2] is '$got', expected '$3'"
}

e2e_check_traces installed traces
expect_data "HKLM\\SOFTWARE\\Classes\\CLSID\\$clsid\\InprocServer32" "" "$dir\\bin\\LabCore.dll"
expect_data "HKLM\\SOFTWARE\\Classes\\CLSID\\$clsid\\TypeLib" "" "$typelib"
expect_data "HKLM\\SYSTEM\\CurrentControlSet\\Services\\LeftoverLabSvc" ImagePath "\"$dir\\service\\LabService.exe\""
expect_data "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" LeftoverLabTray '%ProgramFiles%\Leftover Lab\LeftoverLab.exe /tray'
expect_data "HKLM\\SOFTWARE\\Classes\\LeftoverLab.Template\\shell\\open\\command" "" "\"$dir\\LeftoverLab.exe\" /template \"%1\""
expect_data "$uninst_key" UninstallString "\"$dir\\uninst.exe\""
e2e_reg_exists 'HKLM\SOFTWARE\Classes\LeftoverLab.Template\DefaultIcon' \
  && e2e_fail "the template file type must have no DefaultIcon (the open command is its only trace)"

# The service is registered with the service control manager, not just written
# to the registry: it starts and stops.
wine sc query LeftoverLabSvc 2>/dev/null | tr -d '\r' | grep -q 'SERVICE_NAME: LeftoverLabSvc' \
  || e2e_fail "the service control manager does not know LeftoverLabSvc"
wine sc start LeftoverLabSvc >/dev/null 2>&1 || e2e_fail "sc start LeftoverLabSvc failed"
running=0
for _ in $(seq 40); do
  if wine sc query LeftoverLabSvc 2>/dev/null | grep -q RUNNING; then running=1; break; fi
  sleep 0.25
done
[ $running -eq 1 ] || e2e_fail "LeftoverLabSvc did not reach RUNNING"
wine sc stop LeftoverLabSvc >/dev/null 2>&1 || e2e_fail "sc stop LeftoverLabSvc failed"

# The real uninstaller, as the uninstall runner starts it.
wine "$dir\\uninst.exe" /S || e2e_fail "uninst.exe /S exited with $?"
e2e_wait_key_gone "$uninst_key" 60 || e2e_fail "the uninstaller did not remove its Uninstall entry within 60 s"
e2e_check_traces uninstalled traces
e2e_finish

#!/usr/bin/env bash
# The demo programs install what they claim and their real uninstallers remove
# what they claim: the editor leaves its settings and log behind, the per-user
# program its notes, the 32-bit-view program nothing; msiexec /x takes the MSI
# product and its Installer data away.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"

e2e_install editor notes legacy32 msi || { echo "FAIL: installing the demo programs" >&2; exit 1; }

profile=$(e2e_win_env USERPROFILE)
[ -n "$profile" ] || { echo "FAIL: no USERPROFILE in the prefix" >&2; exit 1; }
cv='SOFTWARE\Microsoft\Windows\CurrentVersion'
common_programs='C:\ProgramData\Microsoft\Windows\Start Menu\Programs'
user_programs="$profile\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"

editor='C:\Program Files\Kestrel Demo Editor'
editor_key="HKLM\\$cv\\Uninstall\\KestrelDemoEditor"
editor_traces=(
  "gone|file|$editor\\KestrelEditor.exe"
  "gone|file|$editor\\readme.txt"
  "gone|file|$editor\\uninst.exe"
  "kept|file|$editor\\settings.ini"
  "kept|file|$editor\\editor.log"
  "kept|file|$profile\\AppData\\Roaming\\Kestrel Demo Editor\\recent.txt"
  "gone|file|$common_programs\\Kestrel Demo Editor\\Kestrel Demo Editor.lnk"
  "gone|file|$common_programs\\Kestrel Demo Editor\\Uninstall Kestrel Demo Editor.lnk"
  "gone|dir|$common_programs\\Kestrel Demo Editor"
  "gone|reg|HKLM\\$cv\\Run|KestrelEditorHelper"
  "gone|reg|HKLM\\$cv\\App Paths\\KestrelEditor.exe|"
  "gone|reg|HKLM\\SOFTWARE\\Classes\\.kdoc|"
  "gone|reg|HKLM\\SOFTWARE\\Classes\\KestrelDemo.Document\\shell\\open\\command|"
  "gone|reg|$editor_key|UninstallString"
)

notes="$profile\\AppData\\Local\\Programs\\Demo Notes"
notes_key="HKCU\\$cv\\Uninstall\\DemoNotes"
notes_traces=(
  "gone|file|$notes\\DemoNotes.exe"
  "gone|file|$notes\\uninstall.exe"
  "kept|file|$notes\\notes\\welcome.txt"
  "gone|file|$user_programs\\Demo Notes.lnk"
  "kept|reg|HKCU\\Software\\Demo Notes|NotesFolder"
  "gone|reg|$notes_key|UninstallString"
)

legacy='C:\Program Files (x86)\Oldtown\Legacy Viewer 32'
legacy_key="HKLM\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Legacy Viewer 32"
legacy_traces=(
  "gone|file|$legacy\\LegacyViewer.exe"
  "gone|file|$legacy\\viewer.cfg"
  "gone|dir|C:\\Program Files (x86)\\Oldtown"
  "gone|file|$common_programs\\Legacy Viewer 32.lnk"
  "gone|reg|HKLM\\SOFTWARE\\Wow6432Node\\Oldtown\\Legacy Viewer 32|Path"
  "gone|reg|$legacy_key|UninstallString"
)

product='{3F6A2C1D-7B84-4E59-A0C2-5D9E8F1B7A63}'
packed='D1C2A6F348B795E40A2CD5E9F8B1A736'
msi_key="HKLM\\$cv\\Uninstall\\$product"
msi_traces=(
  "gone|file|C:\\Program Files\\Demo Data Service\\DataService.exe"
  "gone|file|C:\\Program Files\\Demo Data Service\\dataservice.conf"
  "gone|reg|HKLM\\SOFTWARE\\Demo Data Corp\\Demo Data Service|InstallDir"
  "gone|reg|HKLM\\SYSTEM\\CurrentControlSet\\Services\\DemoDataSvc|ImagePath"
  "gone|reg|HKLM\\$cv\\Installer\\UserData\\S-1-5-18\\Products\\$packed\\InstallProperties|-"
  "gone|reg|HKCR\\Installer\\Products\\$packed|-"
  "gone|reg|$msi_key|UninstallString"
)

for p in editor notes legacy msi; do
  e2e_check_traces installed "${p}_traces" "$p: "
done

# The 32-bit program is registered in the 32-bit view only.
e2e_reg_exists "HKLM\\$cv\\Uninstall\\Legacy Viewer 32" \
  && e2e_fail "legacy32: an Uninstall entry in the 64-bit view"
# Its icon is its own program, as the icon correction of the inventory expects.
e2e_reg_data "$editor_key" DisplayIcon | grep -qxF "$editor\\KestrelEditor.exe,0" \
  || e2e_fail "editor: DisplayIcon is not its exe"

# The real uninstallers, started as the uninstall runner starts them.
uninstall_nsis() {  # label command-path key
  wine "$2" /S || e2e_fail "$1: uninstaller exited with $?"
  e2e_wait_key_gone "$3" 60 || e2e_fail "$1: Uninstall entry still there after 60 s"
}
uninstall_nsis editor "$editor\\uninst.exe" "$editor_key"
uninstall_nsis notes "$notes\\uninstall.exe" "$notes_key"
uninstall_nsis legacy32 "$legacy\\unins000.exe" "$legacy_key"
wine msiexec /x "$product" /qn || e2e_fail "msi: msiexec /x exited with $?"
e2e_wait_key_gone "$msi_key" 60 || e2e_fail "msi: Uninstall entry still there after 60 s"
# An NSIS uninstaller's last steps may follow the removal of its key.
sleep 1

for p in editor notes legacy msi; do
  e2e_check_traces uninstalled "${p}_traces" "$p: "
done
e2e_finish

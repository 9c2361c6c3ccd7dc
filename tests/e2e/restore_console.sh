#!/usr/bin/env bash
# kestrel restore end to end: backup sets laid out as a removal leaves them (a
# folder set with its .Info, a zip set with its registration file, a registry-only
# set), listed in the Restore Center's order and restored byte for byte, with
# the replace choices of the console and one-line failures.
set -eu
: "${KESTREL_BINARY_DIR:?}" "${WINEPREFIX:?}"
. "$(dirname "$0")/../../scripts/lib/wine-env.sh"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/restore.XXXXXX")
trap 'rm -rf "$work"' EXIT
w() { kestrel_winpath "$1"; }
fail() { echo "FAIL: $*"; exit 1; }

app="$WINEPREFIX/drive_c/Program Files/Restore Demo"
sets="$work/BackUpDir/Zedur Edad"
keep="$work/originals"
mkdir -p "$app/bin" "$app/data" "$sets" "$keep"
head -c 200000 /dev/urandom > "$app/bin/tool.exe"
printf 'setting=1\r\n' > "$app/data/config.ini"
head -c 9000 /dev/urandom > "$app/data/pack.cab"
printf 'readme\n' > "$app/readme.txt"
cp -a "$app/." "$keep/"

wine reg add 'HKCU\Software\RestoreDemo' /v Path /t REG_SZ /d 'C:\Program Files\Restore Demo' /f >/dev/null
wine reg add 'HKCU\Software\RestoreDemo\Sub' /v Count /t REG_DWORD /d 42 /f >/dev/null
wine reg add 'HKCU\Software\RestoreDemo2' /v Only /t REG_SZ /d registry-only /f >/dev/null

# Zip set: files added with their drive-rooted names, the registry exported.
zipset="Restore Demo (1-2-2011 10-00-00 AM)"
wine "$kestrel" zip add "$(w "$sets/$zipset.zip")" "C:\\Program Files\\Restore Demo\\bin\\tool.exe" \
  "C:\\Program Files\\Restore Demo\\data\\config.ini" "C:\\Program Files\\Restore Demo\\data\\pack.cab"
wine regedit /e "$(w "$sets/$zipset.Reg")" 'HKEY_CURRENT_USER\Software\RestoreDemo'
rm -f "$app/bin/tool.exe" "$app/data/config.ini" "$app/data/pack.cab"
wine reg delete 'HKCU\Software\RestoreDemo' /f >/dev/null

# Folder set: the file moved in under its stored name, its .Info line beside it.
folderset="Restore Demo (3-3-2012 9-00-00 AM)"
mkdir -p "$sets/$folderset"
mv "$app/readme.txt" "$sets/$folderset/readme.txt"
printf '\xef\xbb\xbf"readme.txt"="C:\\Program Files\\Restore Demo\\readme.txt"\r\n' > "$sets/$folderset/$folderset.Info"

# Registry-only set.
regset="Other (5-4-2011 12-30-00 PM).Reg"
wine regedit /e "$(w "$sets/$regset")" 'HKEY_CURRENT_USER\Software\RestoreDemo2'
wine reg delete 'HKCU\Software\RestoreDemo2' /f >/dev/null

list=$(wine "$kestrel" restore --list --backup-dir "$(w "$sets")" | tr -d '\r')
expected=$(printf '%s\n' "$folderset" "$zipset.zip" "$regset")
[ "$list" = "$expected" ] || fail "list was: $list"

# The zip set comes back: files byte for byte, the registry, both files gone.
wine "$kestrel" restore "$zipset.zip" --backup-dir "$(w "$sets")"
cmp "$keep/bin/tool.exe" "$app/bin/tool.exe"
cmp "$keep/data/config.ini" "$app/data/config.ini"
cmp "$keep/data/pack.cab" "$app/data/pack.cab"
wine reg query 'HKCU\Software\RestoreDemo' /v Path | grep -q 'C:\\Program Files\\Restore Demo' || fail "registry Path"
wine reg query 'HKCU\Software\RestoreDemo\Sub' /v Count | grep -qi '0x2a' || fail "registry Count"
[ ! -e "$sets/$zipset.zip" ] && [ ! -e "$sets/$zipset.Reg" ] || fail "zip set still there"

# Folder set with the file back in its place already: without a choice the
# console stops with one line and changes nothing.
printf 'newer\n' > "$app/readme.txt"
set +e
msg=$(wine "$kestrel" restore "$folderset" --backup-dir "$(w "$sets")" 2>&1 >/dev/null); rc=$?
set -e
[ $rc -ne 0 ] || fail "a conflict without a choice succeeded"
[ "$(printf '%s' "$msg" | tr -d '\r' | wc -l)" -le 1 ] || fail "more than one line: $msg"
case "$msg" in *"already exists"*) ;; *) fail "reason was: $msg" ;; esac
[ -f "$sets/$folderset/$folderset.Info" ] || fail ".Info lost"

wine "$kestrel" restore "$folderset" --keep-existing --backup-dir "$(w "$sets")"
[ "$(cat "$app/readme.txt")" = newer ] || fail "--keep-existing replaced"
[ -f "$sets/$folderset/readme.txt" ] || fail "kept item left the set"
wine "$kestrel" restore "$folderset" --replace-all --backup-dir "$(w "$sets")"
cmp "$keep/readme.txt" "$app/readme.txt"
[ ! -e "$sets/$folderset" ] || fail "folder set not removed after a full restore"

wine "$kestrel" restore "$regset" --backup-dir "$(w "$sets")"
wine reg query 'HKCU\Software\RestoreDemo2' /v Only | grep -q registry-only || fail "registry-only set"

list=$(wine "$kestrel" restore --list --backup-dir "$(w "$sets")" | tr -d '\r')
[ -z "$list" ] || fail "sets left: $list"

# Removing a set deletes it without restoring anything; an .Info list picked by
# hand restores on its own.
mkdir -p "$sets/Gone (1-1-2011)" "$work/picked"
printf 'x' > "$sets/Gone (1-1-2011)/x.txt"
printf '"x.txt"="C:\\gone\\x.txt"\r\n' > "$sets/Gone (1-1-2011)/Gone (1-1-2011).Info"
printf 'z' > "$sets/Z (1).zip"; printf 'r' > "$sets/Z (1).Reg"
wine "$kestrel" restore "Gone (1-1-2011)" --remove --backup-dir "$(w "$sets")" >/dev/null
wine "$kestrel" restore "Z (1).zip" --remove --backup-dir "$(w "$sets")" >/dev/null
[ ! -e "$sets/Gone (1-1-2011)" ] && [ ! -e "$sets/Z (1).zip" ] && [ ! -e "$sets/Z (1).Reg" ] || fail "--remove left files"
[ ! -e "$WINEPREFIX/drive_c/gone/x.txt" ] || fail "--remove restored"
printf 'picked' > "$work/picked/p.txt"
printf '"p.txt"="%s"\r\n' "$(w "$work/restored-p.txt")" > "$work/picked/list.Info"
wine "$kestrel" restore --info "$(w "$work/picked/list.Info")" >/dev/null
[ "$(cat "$work/restored-p.txt")" = picked ] && [ ! -e "$work/picked/list.Info" ] || fail "--info"

set +e
msg=$(wine "$kestrel" restore "No Such Set" --backup-dir "$(w "$sets")" 2>&1 >/dev/null); rc=$?
set -e
[ $rc -ne 0 ] && [ -n "$msg" ] || fail "unknown set: rc=$rc msg=$msg"
[ "$(printf '%s' "$msg" | tr -d '\r' | wc -l)" -le 1 ] || fail "more than one line: $msg"
echo "restore console ok"

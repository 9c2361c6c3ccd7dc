#!/usr/bin/env bash
# Removal and restore end to end: `kestrel remove` takes a program's folder and
# registry keys into a backup set (folder mode, then zip mode), and
# `kestrel restore` puts everything back byte for byte.
set -eu
: "${KESTREL_BINARY_DIR:?}" "${WINEPREFIX:?}"
. "$(dirname "$0")/../../scripts/lib/wine-env.sh"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/roundtrip.XXXXXX")
trap 'rm -rf "$work"' EXIT
w() { kestrel_winpath "$1"; }
fail() { echo "FAIL: $*"; exit 1; }

app="$WINEPREFIX/drive_c/Program Files/Roundtrip Demo"
for mode in folder zip; do
  sets="$work/$mode/sets"
  mkdir -p "$sets" "$app/sub/deeper" "$app/data"
  head -c 150000 /dev/urandom > "$app/rt.exe"
  printf 'first\r\n' > "$app/sub/readme.txt"
  printf 'second' > "$app/data/readme.txt"
  printf 'accents\n' > "$app/sub/deeper/été 日本.txt"
  head -c 4000 /dev/urandom > "$app/data/pack.cab"
  : > "$app/data/empty.log"
  cp -a "$app" "$work/$mode/original"
  wine reg add 'HKLM\Software\Roundtrip Demo' /v InstallDir /t REG_SZ /d 'C:\Program Files\Roundtrip Demo' /f >/dev/null
  wine reg add 'HKLM\Software\Roundtrip Demo\Parts' /v Mask /t REG_BINARY /d 0a0b0c /f >/dev/null
  wine reg add 'HKCU\Software\Roundtrip Demo\Prefs' /v Size /t REG_DWORD /d 5 /f >/dev/null
  wine reg add 'HKCU\Software\Roundtrip Demo\Prefs' /v Recent /t REG_MULTI_SZ /d 'a\0b' /f >/dev/null
  wine regedit /e "$(w "$work/$mode/hklm-before.reg")" 'HKEY_LOCAL_MACHINE\Software\Roundtrip Demo'
  wine regedit /e "$(w "$work/$mode/hkcu-before.reg")" 'HKEY_CURRENT_USER\Software\Roundtrip Demo'

  flag=""; [ "$mode" = zip ] && flag="--zip"
  wine "$kestrel" remove 'C:\Program Files\Roundtrip Demo' --yes --backup-dir "$(w "$sets")" $flag >/dev/null
  [ ! -e "$app/rt.exe" ] || fail "$mode: files were not removed"
  if wine reg query 'HKLM\Software\Roundtrip Demo' >/dev/null 2>&1; then fail "$mode: key was not removed"; fi

  rows=$(wine "$kestrel" restore --list --backup-dir "$(w "$sets")" | tr -d '\r')
  [ "$(printf '%s\n' "$rows" | grep -c .)" -eq 1 ] || fail "$mode: sets listed: $rows"
  case "$mode:$rows" in folder:*.zip|folder:*.Reg|zip:*[!p]) fail "$mode: unexpected set kind: $rows" ;; esac
  wine "$kestrel" restore "$rows" --backup-dir "$(w "$sets")"

  diff -r "$work/$mode/original" "$app" || fail "$mode: files differ after restore"
  wine regedit /e "$(w "$work/$mode/hklm-after.reg")" 'HKEY_LOCAL_MACHINE\Software\Roundtrip Demo'
  wine regedit /e "$(w "$work/$mode/hkcu-after.reg")" 'HKEY_CURRENT_USER\Software\Roundtrip Demo'
  cmp "$work/$mode/hklm-before.reg" "$work/$mode/hklm-after.reg" || fail "$mode: HKLM values differ"
  cmp "$work/$mode/hkcu-before.reg" "$work/$mode/hkcu-after.reg" || fail "$mode: HKCU values differ"
  rows=$(wine "$kestrel" restore --list --backup-dir "$(w "$sets")" | tr -d '\r')
  [ -z "$rows" ] || fail "$mode: set still listed after a full restore: $rows"

  rm -rf "$app"
  wine reg delete 'HKLM\Software\Roundtrip Demo' /f >/dev/null
  wine reg delete 'HKCU\Software\Roundtrip Demo' /f >/dev/null
done
echo "removal and restore round trip ok"

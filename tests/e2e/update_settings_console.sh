#!/usr/bin/env bash
# kestrel settings over a Set.ini of the test's own: get shows the defaults,
# set writes the keys (booleans as 1/0) and the Run value "OUStart", switching
# autostart off deletes the value, and an unknown key or a non-number is refused
# with exit 2 and nothing written.
set -euo pipefail
: "${KESTREL_BINARY_DIR:?}" "${WINEPREFIX:?}"
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/settings-console.XXXXXX")
trap 'rm -rf "$work"' EXIT
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
ini="$(kestrel_winpath "$work")\\Set.ini"
ks() { wine "$kestrel" settings --file "$ini" "$@" 2>>"$work/wine.err" | tr -d '\r'; }
run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

[ "$(ks get | tr '\n' ' ')" = "OuRmDispMode=1 AutoChkUpdate=0 Themes=0 PlaySound=0 SoftUninstallHideUpdate=1 SoftUninstallHideBadItem=1 Autostart=0 " ] \
  || e2e_fail "defaults: $(ks get | tr '\n' ' ')"
ks set OuRmDispMode=3 AutoChkUpdate=true PlaySound=1 Autostart=1 || e2e_fail "set exit"
out=$(ks get | tr '\n' ' ')
[ "$out" = "OuRmDispMode=3 AutoChkUpdate=1 Themes=0 PlaySound=1 SoftUninstallHideUpdate=1 SoftUninstallHideBadItem=1 Autostart=1 " ] \
  || e2e_fail "after set: $out"
text=$(iconv -f utf-16 -t utf-8 "$work/Set.ini" 2>/dev/null || cat "$work/Set.ini")
printf '%s' "$text" | tr -d '\r' | grep -qx 'AutoChkUpdate=1' || e2e_fail "boolean not written as 1: $text"
e2e_reg_data "$run" OUStart | grep -qi 'kestrel.exe' || e2e_fail "Run value not written"
ks set Autostart=0 || e2e_fail "set autostart off"
e2e_reg_exists "$run" OUStart && e2e_fail "Run value not deleted"
before=$(cat "$work/Set.ini" | od -An -tx1)
for bad in Nonsense=1 OuRmDispMode=x PlaySound; do
  code=0; wine "$kestrel" settings --file "$ini" set "$bad" >/dev/null 2>>"$work/wine.err" || code=$?
  [ "$code" = 2 ] || e2e_fail "$bad: exit $code"
done
[ "$(cat "$work/Set.ini" | od -An -tx1)" = "$before" ] || e2e_fail "a refused set wrote the file"
e2e_finish

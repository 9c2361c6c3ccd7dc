#!/usr/bin/env bash
# The main program carries its manifest (administrator rights, common controls 6,
# DPI aware) and still starts here (Wine runs every program elevated, so the
# request is granted at once); the console program asks for no elevation.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
gui="$KESTREL_BINARY_DIR/bin/KestrelUninstaller.exe"
cli="$KESTREL_BINARY_DIR/bin/kestrel.exe"

# The manifest is stored as plain UTF-8 text in the resource section.
for word in 'level="requireAdministrator"' 'Microsoft.Windows.Common-Controls' '<dpiAware'; do
  grep -aqF "$word" "$gui" || e2e_fail "KestrelUninstaller.exe: manifest lacks $word"
done
grep -aqF 'requireAdministrator' "$cli" && e2e_fail "kestrel.exe asks for administrator rights"

# Started as a user would; a refused elevation or a broken manifest (side-by-side
# error) ends the start at once, a good start keeps the window open.
wine "$gui" >/dev/null 2>&1 &
pid=$!
sleep 6
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  e2e_fail "KestrelUninstaller.exe ended within 6 s (exit code $?)"
fi
wineserver -k >/dev/null 2>&1 || true
wait "$pid" 2>/dev/null
wineserver -p >/dev/null 2>&1 || true
e2e_finish

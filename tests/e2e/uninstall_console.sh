#!/usr/bin/env bash
# kestrel uninstall end to end with real makensis-built uninstallers and the
# demo's MSI package: it returns only after the relaunched copy has finished,
# runs several programs one after another, reports a failing uninstaller,
# refuses a quiet run it would have to guess, stops waiting at --timeout, asks
# before starting anything, and with --then-remove --zip removes the leftovers
# of a careless uninstaller into a zip backup set.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"

# A copy inside the prefix: the default backup folder is beside the program,
# and a test must not write into the build folder.
mkdir -p "$WINEPREFIX/drive_c/kestrel"
cp "$KESTREL_BINARY_DIR/bin/kestrel.exe" "$WINEPREFIX/drive_c/kestrel/kestrel.exe"
kestrel='C:\kestrel\kestrel.exe'
out="$KESTREL_TEST_TMP/out.json"
err="$KESTREL_TEST_TMP/err.txt"
py=/usr/bin/python3
uninst='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'

# js EXPR: evaluates a Python expression over the JSON array `r` in $out.
js() { "$py" -c "import json,sys; r=json.load(open(sys.argv[1])); print($1)" "$out"; }
marker() { e2e_unix_path "C:\\ProgramData\\Runner Lab\\$1.done"; }

for kind in slow endless failing expand; do
  wine "$FIXTURES/runner-$kind-setup.exe" /S 2>/dev/null || { echo "FAIL: installing runner-$kind" >&2; exit 1; }
done
e2e_install msi lab 2>/dev/null || { echo "FAIL: installing the demo programs" >&2; exit 1; }

# Bad arguments: exit 2.
wine "$kestrel" uninstall RunnerLab-slow --view 16 >/dev/null 2>&1
[ $? -eq 2 ] || e2e_fail "--view 16 not refused with exit code 2"

# Without --yes it asks first; "n" starts nothing.
echo n | wine "$kestrel" uninstall RunnerLab-slow --quiet >/dev/null 2>"$err"
[ $? -eq 1 ] || e2e_fail "an unconfirmed uninstall did not exit with 1"
sleep 4   # long enough for the slow uninstaller to have finished, had it started
e2e_reg_exists "HKLM\\$uninst\\RunnerLab-slow" || e2e_fail "unconfirmed: the uninstaller ran"

# The whole uninstaller: when kestrel returns, the copy has finished.
wine "$kestrel" uninstall RunnerLab-slow --quiet --yes --json >"$out" 2>/dev/null
rc=$?
[ -f "$(marker slow)" ] || e2e_fail "slow: returned before the relaunched copy finished"
[ $rc -eq 0 ] || e2e_fail "slow: exit code $rc"
[ "$(js 'r[0]["success"], r[0]["registrationGone"], r[0]["exitCode"], len(r[0]["processes"]) >= 2')" = "True True 0 True" ] \
  || e2e_fail "slow: JSON $(js 'r[0]')"
[ "$(js 'r[0]["waitedSeconds"] >= 3')" = True ] || e2e_fail "slow: waited less than the uninstaller's 3 s"

# Several names, one after another: the failing one is reported, the next still runs.
wine "$kestrel" uninstall RunnerLab-failing RunnerLab-expand --quiet --yes --json >"$out" 2>/dev/null
[ $? -eq 1 ] || e2e_fail "failing + expand: exit code not 1"
[ "$(js 'r[0]["exitCode"], r[0]["registrationGone"], r[0]["success"]')" = "2 False False" ] \
  || e2e_fail "failing: JSON $(js 'r[0]')"
[ "$(js 'r[1]["success"], r[1]["command"]')" = 'True "C:\Program Files\Runner Lab expand\uninst.exe" /S' ] \
  || e2e_fail "expand (REG_EXPAND_SZ): JSON $(js 'r[1]')"
[ -f "$(marker expand)" ] || e2e_fail "expand: the uninstaller did not run to its end"

# --quiet without a quiet command: refused, nothing started.
wine reg delete "HKLM\\$uninst\\RunnerLab-endless" /v QuietUninstallString /f >/dev/null 2>&1
wine "$kestrel" uninstall RunnerLab-endless --quiet --yes --json >"$out" 2>/dev/null
[ $? -eq 1 ] || e2e_fail "quiet without QuietUninstallString: exit code not 1"
[ "$(js '"command" in r[0], "refusing" in r[0]["error"]')" = "False True" ] \
  || e2e_fail "quiet without QuietUninstallString: JSON $(js 'r[0]')"

# An uninstaller that never ends: --timeout stops the wait, exit 1.
wine "$kestrel" uninstall RunnerLab-endless --args /S --timeout 2 --yes --json >"$out" 2>/dev/null
[ $? -eq 1 ] || e2e_fail "endless: exit code not 1"
[ "$(js 'r[0]["outcome"], r[0]["success"]')" = "timed out False" ] || e2e_fail "endless: JSON $(js 'r[0]')"

# A Windows Installer product without QuietUninstallString: msiexec /x /qn.
code='{3F6A2C1D-7B84-4E59-A0C2-5D9E8F1B7A63}'
wine "$kestrel" uninstall "$code" --quiet --yes --json >"$out" 2>/dev/null
[ $? -eq 0 ] || e2e_fail "msi: exit code not 0: $(js 'r[0]')"
js 'r[0]["command"]' | grep -qiF "\\msiexec.exe /x $code /qn /norestart" || e2e_fail "msi: command $(js 'r[0]["command"]')"
e2e_reg_exists "HKLM\\$uninst\\$code" && e2e_fail "msi: registration still there"

# A careless uninstaller, then the leftovers into a zip backup set.
lab='C:\Program Files\Leftover Lab'
wine "$kestrel" uninstall 'Leftover Lab' --args /S --then-remove --zip --yes --json >"$out" 2>"$err"
rc=$?
[ "$(js 'r[0]["success"], r[0]["backupSet"] is not None')" = "True True" ] || e2e_fail "lab: JSON $(js 'r[0]')"
[ $rc -eq 0 ] || e2e_fail "lab: exit code $rc: $(cat "$err")"
[ -e "$(e2e_unix_path "$lab")" ] && e2e_fail "lab: its folder is still there"
zips=$(find "$WINEPREFIX/drive_c/kestrel" -name '*.zip' | head -n 1)
[ -n "$zips" ] || e2e_fail "lab: no zip backup was written"
[ -z "$zips" ] || unzip -tq "$zips" >/dev/null || e2e_fail "lab: the zip backup does not test clean"

e2e_finish

#!/usr/bin/env bash
# kestrel remove as a console command: it prints the scan's classification,
# refuses a program that is still installed (pointing to its own uninstaller)
# unless --force, never removes a protected folder even with --force, prints
# the per-item report as JSON, names its set so the Restore Center lists it,
# and exits 0 (all removed), 1 (kept or refused) or 2 (bad arguments).
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
py=/usr/bin/python3
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

e2e_install lab || { echo "FAIL: installing Leftover Lab" >&2; exit 1; }
dir='C:\Program Files\Leftover Lab'

# --- bad arguments
wine "$kestrel" remove 'C:\no such folder' --yes >/dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || e2e_fail "a missing path exited $rc, not 2"
wine "$kestrel" remove "$dir" --no-such-option >/dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || e2e_fail "an unknown option exited $rc, not 2"

# --- still installed: refused, with its uninstaller's command
wine "$kestrel" remove "$dir" --yes --backup-dir 'C:\bkc' >"$work/inst.out" 2>"$work/inst.err"; rc=$?
[ $rc -eq 1 ] || e2e_fail "removing an installed program exited $rc, not 1"
tr -d '\r' <"$work/inst.out" | grep -q '^Classification: 0 ' || e2e_fail "no classification 0: $(cat "$work/inst.out")"
tr -d '\r' <"$work/inst.err" | grep -qi 'uninstaller first.*uninst\.exe' \
  || e2e_fail "the refusal does not point to the program's uninstaller: $(cat "$work/inst.err")"
[ -f "$(e2e_unix_path "$dir\\lab.ini")" ] || e2e_fail "a refused removal removed files"
[ -e "$(e2e_unix_path 'C:\bkc')" ] && e2e_fail "a refused removal made a backup folder"

# --- a protected folder stays refused with --force
wine "$kestrel" remove 'C:\windows' --yes --force --backup-dir 'C:\bkc' >/dev/null 2>"$work/win.err"; rc=$?
[ $rc -eq 1 ] || e2e_fail "removing C:\\windows with --force exited $rc, not 1"
grep -q refused "$work/win.err" || e2e_fail "no refusal for C:\\windows: $(cat "$work/win.err")"

# --- forced, under a name Windows would not take as a file name, with a JSON report
wine "$kestrel" remove "$dir" --yes --force --json --name 'Lab: Forced' --backup-dir 'C:\bkc' \
  >"$work/forced.json" 2>"$work/forced.err"; rc=$?
[ $rc -eq 0 ] || e2e_fail "the forced removal exited $rc: $(cat "$work/forced.err")"
"$py" - "$work/forced.json" <<'PY' || e2e_fail "forced removal report: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
bad = []
def need(cond, what):
    if not cond: bad.append(what)
need(j["classification"] == 0, "classification %r" % j["classification"])
need(j["setPath"] and j["setPath"].lower().startswith(r"c:\bkc\lab_ forced ("), "set path %r" % j["setPath"])
need(j["totals"]["kept"] == 0 and j["totals"]["done"] > 20, "totals %r" % j["totals"])
kinds = {i["kind"] for i in j["items"]}
need(kinds == {"registry", "service", "file"}, "item kinds %r" % kinds)
for i in j["items"]:
    need(i["status"] in ("done", "missing"), "item %r" % i)
    need(set(i) >= {"kind", "path", "status", "reason", "error"}, "fields %r" % sorted(i))
svc = [i for i in j["items"] if i["kind"] == "service"]
need(len(svc) == 1 and svc[0]["path"] == "LeftoverLabSvc" and svc[0]["status"] == "done", "service %r" % svc)
for b in bad: print("  " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
[ -e "$(e2e_unix_path "$dir")" ] && e2e_fail "the forced removal left the program folder"
wine "$kestrel" restore --list --backup-dir 'C:\bkc' 2>/dev/null | tr -d '\r' | grep -q '^Lab_ Forced (' \
  || e2e_fail "kestrel restore --list does not list the set: $(wine "$kestrel" restore --list --backup-dir 'C:\bkc' 2>/dev/null)"
e2e_finish

#!/usr/bin/env bash
# kestrel remove and a running program: without --close-running the file in use
# is kept and reported (exit 1) and the program keeps running; with it the
# program is ended and its file removed with the rest.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
busy_pid=
trap '[ -n "$busy_pid" ] && kill "$busy_pid" 2>/dev/null; rm -rf "$work"' EXIT
backup=$(kestrel_winpath "$work/sets")
dir=$(e2e_unix_path 'C:\KTBusy')
mkdir -p "$dir"
cp "$FIXTURES/payload/KestrelEditor.exe" "$dir/busy.exe"
printf 'data' >"$dir/data.txt"

running() {   # the busy program is in the process list
  wine "$kestrel" processes --json --interval 0 2>/dev/null | /usr/bin/python3 -c '
import json, sys
rows = json.load(sys.stdin)
rows = rows.get("processes", rows) if isinstance(rows, dict) else rows
sys.exit(0 if any((r.get("path") or "").lower() == r"c:\ktbusy\busy.exe" for r in rows) else 1)'
}

wine 'C:\KTBusy\busy.exe' /stay >/dev/null 2>&1 &
busy_pid=$!
for _ in $(seq 50); do running && break; sleep 0.2; done
running || e2e_fail "the busy program did not start"

wine "$kestrel" remove 'C:\KTBusy' --yes --backup-dir "$backup" >"$work/out1" 2>"$work/err1" </dev/null
rc=$?
[ "$rc" -eq 1 ] || e2e_fail "remove of a folder with a running program exited $rc, expected 1"
grep -qi 'in use: C:\\KTBusy\\busy.exe' "$work/err1" || e2e_fail "the file in use was not announced: $(cat "$work/err1")"
[ -f "$dir/busy.exe" ] || e2e_fail "the running program's file was removed without --close-running"
[ ! -e "$dir/data.txt" ] || e2e_fail "the file not in use was not removed"
running || e2e_fail "the running program was ended without --close-running"

wine "$kestrel" remove 'C:\KTBusy' --yes --close-running --backup-dir "$backup" >"$work/out2" 2>"$work/err2" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "remove --close-running exited $rc: $(cat "$work/err2")"
grep -q 'ended process' "$work/err2" || e2e_fail "no process was reported ended: $(cat "$work/err2")"
running && e2e_fail "the running program still runs after --close-running"
[ ! -e "$dir/busy.exe" ] || e2e_fail "busy.exe is still there after --close-running"
e2e_finish

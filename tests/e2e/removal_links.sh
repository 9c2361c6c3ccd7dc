#!/usr/bin/env bash
# kestrel remove on a program folder holding links (Unix symbolic links, which
# Wine shows as reparse points): a link is never followed, moved or deleted
# through. Its target, outside the folder, stays whole; the link is kept and
# named on stderr; the removal exits 1; the plain files go into the set.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
py=/usr/bin/python3
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

app='C:\Link Tool'
u_app=$(e2e_unix_path "$app")
u_out=$(e2e_unix_path 'C:\Outside')
mkdir -p "$u_out/dir"
echo target >"$u_out/target.txt"
echo inner >"$u_out/dir/inner.txt"

for mode in folder zip; do
  rm -rf "$u_app"
  mkdir -p "$u_app/data"
  echo real >"$u_app/real.txt"
  echo data >"$u_app/data/data.txt"
  ln -s "$u_out/target.txt" "$u_app/filelink.txt"
  ln -s "$u_out/dir" "$u_app/dirlink"
  flag=""; [ $mode = zip ] && flag=--zip
  wine "$kestrel" remove "$app" --yes --json $flag --backup-dir "C:\\bk-$mode" >"$work/$mode.json" 2>"$work/$mode.err"
  rc=$?
  [ $rc -eq 1 ] || e2e_fail "$mode: exit $rc, expected 1 (links kept): $(cat "$work/$mode.err")"
  [ "$(cat "$u_out/target.txt" 2>/dev/null)" = target ] || e2e_fail "$mode: the file link's target was touched"
  [ "$(cat "$u_out/dir/inner.txt" 2>/dev/null)" = inner ] || e2e_fail "$mode: the folder link's target was touched"
  [ -L "$u_app/filelink.txt" ] || e2e_fail "$mode: the file link itself is gone"
  [ -L "$u_app/dirlink" ] || e2e_fail "$mode: the folder link itself is gone"
  [ -e "$u_app/real.txt" ] && e2e_fail "$mode: real.txt was not removed"
  [ -e "$u_app/data" ] && e2e_fail "$mode: the data folder was not removed"
  tr -d '\r' <"$work/$mode.err" | grep -q 'kept (a link): .*filelink.txt' \
    || e2e_fail "$mode: stderr does not name the kept file link: $(cat "$work/$mode.err")"
  "$py" - "$work/$mode.json" <<'PY' || e2e_fail "$mode: report: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
bad = []
items = {i["path"].lower(): i for i in j["items"] if i["kind"] == "file"}
base = r"c:\link tool"
for name in (r"\filelink.txt", r"\dirlink"):
    i = items.get(base + name)
    if not i or i["status"] != "kept" or i["reason"] != "a link":
        bad.append("%s reported %r" % (name, i))
for path, i in items.items():
    if path.startswith(base + "\\dirlink\\") and (i["status"] != "kept" or i["reason"] != "a link"):
        bad.append("an item reached through the folder link: %r" % i)
for name in (r"\real.txt", r"\data\data.txt"):
    i = items.get(base + name)
    if not i or i["status"] != "done":
        bad.append("%s reported %r" % (name, i))
if j["totals"]["kept"] < 2: bad.append("totals %r" % j["totals"])
if not j["setPath"]: bad.append("no set path")
for b in bad: print("  " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
done
e2e_finish

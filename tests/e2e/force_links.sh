#!/usr/bin/env bash
# kestrel force-delete and kestrel shred on folders holding links into a
# precious folder (Unix symbolic links made here, which Wine shows either as
# reparse points or as the files they point at): the precious files stay
# whole whatever happens to the link; every plain file goes; the links are
# reported kept and the exit code is 1. A hard link made here to a shredded
# file shows only the overwrite pattern afterwards. A drive root or a
# protected folder is a usage error (exit 2) and touches nothing.
# The forced deletion backs every file up into one set first: "kestrel
# restore" of that set brings every deleted file back byte for byte, the set
# holds no link, and with a file where the backup folder should be every file
# is kept and named ("backup failed"), nothing deleted.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
py=/usr/bin/python3
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

u_precious=$(e2e_unix_path 'C:\Precious')
mkdir -p "$u_precious/dir"
echo precious >"$u_precious/p.txt"
echo inner >"$u_precious/dir/inner.txt"
check_precious() {
  [ "$(cat "$u_precious/p.txt" 2>/dev/null)" = precious ] || e2e_fail "$1: the file link's target was touched"
  [ "$(cat "$u_precious/dir/inner.txt" 2>/dev/null)" = inner ] || e2e_fail "$1: the folder link's target was touched"
}

for cmd in force-delete shred; do
  victim="C:\\Victim-$cmd"
  u_victim=$(e2e_unix_path "$victim")
  mkdir -p "$u_victim/sub"
  echo one >"$u_victim/one.txt"
  echo two >"$u_victim/sub/two.txt"
  ln -s "$u_precious/p.txt" "$u_victim/filelink.txt"
  ln -s "$u_precious/dir" "$u_victim/dirlink"
  ln -s "$u_precious/dir" "$u_victim/sub/deeplink"
  printf 'one\r\n\0\377' >"$u_victim/one.txt"
  args=(--yes --json); [ $cmd = shred ] && args+=(--level safe)
  [ $cmd = force-delete ] && args+=(--backup-dir 'C:\Kestrel Sets')
  wine "$kestrel" $cmd "$victim" "${args[@]}" >"$work/$cmd.json" 2>"$work/$cmd.err"
  rc=$?
  check_precious "$cmd"
  [ -e "$u_victim/one.txt" ] && e2e_fail "$cmd: one.txt is still there"
  [ -e "$u_victim/sub/two.txt" ] && e2e_fail "$cmd: sub/two.txt is still there"
  # Under Wine the links cannot be removed without reaching their targets, so
  # they stay and the run says so (on Windows they go as links, and exit 0).
  if [ -L "$u_victim/filelink.txt" ]; then
    [ $rc -eq 1 ] || e2e_fail "$cmd: exit $rc with a link kept"
    tr -d '\r' <"$work/$cmd.err" | grep -q 'kept (a link): .*filelink.txt' \
      || e2e_fail "$cmd: stderr does not name the kept link: $(cat "$work/$cmd.err")"
  fi
  "$py" - "$work/$cmd.json" "$cmd" <<'PY' || e2e_fail "$cmd: report: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
bad = []
items = {i["path"].lower(): i for i in j["items"]}
base = "c:\\victim-" + sys.argv[2]
for name in ("\\one.txt", "\\sub\\two.txt"):
    i = items.get(base + name)
    if not i or i["status"] != "deleted": bad.append("%s reported %r" % (name, i))
for name in ("\\filelink.txt", "\\dirlink", "\\sub\\deeplink"):
    i = items.get(base + name)
    if not i or not i["link"] or i["status"] not in ("deleted", "kept"): bad.append("%s reported %r" % (name, i))
    elif i["status"] == "kept" and i["reason"] != "a link": bad.append("%s kept for %r" % (name, i["reason"]))
for path in items:
    if path.startswith(base + "\\dirlink\\") or path.startswith(base + "\\sub\\deeplink\\"):
        bad.append("an item reached through a link: %s" % path)
if sys.argv[2] == "shred" and "caveat" not in j: bad.append("no caveat in the shred report")
if sys.argv[2] == "force-delete":
    s = j.get("backupSet") or ""
    if not s.lower().startswith("c:\\kestrel sets\\forcible deleter ("): bad.append("backupSet %r" % s)
    else: open(sys.argv[1] + ".set", "w").write(s.split("\\")[-1])
elif "backupSet" in j: bad.append("the shredder names a backup set")
for b in bad: print("  " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
done

# The forced deletion's set: no link inside it, and it puts the files back.
u_sets=$(e2e_unix_path 'C:\Kestrel Sets')
set_name=$(cat "$work/force-delete.json.set" 2>/dev/null)
[ -n "$set_name" ] || e2e_fail "force-delete: no backup set named"
[ -n "$(find "$u_sets" -type l)" ] && e2e_fail "a link went into the backup set: $(find "$u_sets" -type l)"
wine "$kestrel" restore "$set_name" --backup-dir 'C:\Kestrel Sets' >"$work/restore.out" 2>"$work/restore.err" </dev/null \
  || e2e_fail "restore of $set_name: exit $?: $(cat "$work/restore.err")"
u_victim=$(e2e_unix_path 'C:\Victim-force-delete')
printf 'one\r\n\0\377' | cmp -s - "$u_victim/one.txt" || e2e_fail "one.txt did not come back byte for byte"
[ "$(cat "$u_victim/sub/two.txt" 2>/dev/null)" = two ] || e2e_fail "sub/two.txt did not come back"
check_precious restore

# A file where the backup folder should be: nothing goes, each file is named.
printf 'not a folder' >"$u_victim/../Blocked Sets"
wine "$kestrel" force-delete 'C:\Victim-force-delete\sub' --backup-dir 'C:\Blocked Sets' --yes \
  >"$work/blocked.out" 2>"$work/blocked.err" </dev/null
rc=$?
[ $rc -eq 1 ] || e2e_fail "force-delete without a writable backup folder: exit $rc"
[ "$(cat "$u_victim/sub/two.txt" 2>/dev/null)" = two ] || e2e_fail "a file whose backup failed was deleted"
tr -d '\r' <"$work/blocked.err" | grep -q 'kept (backup failed.*): .*two.txt' \
  || e2e_fail "stderr does not name the file whose backup failed: $(cat "$work/blocked.err")"

# A hard link made here: after a quick shred it holds zeros only, same length.
u_doc=$(e2e_unix_path 'C:\Docs')
mkdir -p "$u_doc"
"$py" -c "open('$u_doc/secret.txt','w').write('TOP-SECRET ' * 1000)"
ln "$u_doc/secret.txt" "$work/hardlink.txt"
wine "$kestrel" shred 'C:\Docs\secret.txt' --level quick --yes >"$work/hard.out" 2>"$work/hard.err" \
  || e2e_fail "shred of a hard-linked file: exit $?: $(cat "$work/hard.err")"
[ -e "$u_doc/secret.txt" ] && e2e_fail "the shredded name is still there"
"$py" - "$work/hardlink.txt" <<'PY' || e2e_fail "the hard link does not hold the pattern only"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if len(data) == 11000 and data == b"\0" * 11000 else 1)
PY
tr -d '\r' <"$work/hard.out" | grep -q 'SSDs' || e2e_fail "shred does not say what it cannot promise"

# Refusals: exit 2, nothing touched.
wine "$kestrel" force-delete 'C:\' --yes >/dev/null 2>"$work/root.err"
[ $? -eq 2 ] || e2e_fail "force-delete of a drive root: not a usage error"
wine "$kestrel" force-delete 'C:\Program Files' --yes >/dev/null 2>"$work/pf.err"
[ $? -eq 2 ] || e2e_fail "force-delete of Program Files: not a usage error"
wine "$kestrel" shred 'C:\Precious\p.txt' --level dod --yes >/dev/null 2>"$work/lvl.err"
[ $? -eq 2 ] || e2e_fail "shred with an unknown level: not a usage error"
check_precious refusals
e2e_finish

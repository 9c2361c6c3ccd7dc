#!/usr/bin/env bash
# kestrel clean junk end to end on the temporary folder: an old temporary file
# is listed and removed; a young one stays; Unix symbolic links planted in the
# temp folder (Wine shows them as reparse points), to a folder and to a file
# outside it, are neither walked nor listed, and what they point at survives
# the clean. The clean moves what it removes into one backup set first:
# "kestrel restore" of that set brings each file back byte for byte, the set
# holds no link, and with a file where the backup folder should be the files
# stay and are named ("backup failed", exit 1).
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/junk.XXXXXX")
trap 'rm -rf "$work"' EXIT

temp_win=$(e2e_win_env TEMP)
temp=$(e2e_unix_path "$temp_win")
[ -d "$temp" ] || e2e_fail "setup: no temp folder at $temp ($temp_win)"
outside="$work/outside"
mkdir -p "$outside/inner" "$temp/kt-junk/sub"
printf 'old' > "$temp/kt-junk/old.tmp"
printf 'older' > "$temp/kt-junk/sub/older.tmp"
printf 'young' > "$temp/kt-junk/young.tmp"
printf 'victim' > "$outside/victim.tmp"
printf 'inner' > "$outside/inner/inner.tmp"
touch -d '3 days ago' "$temp/kt-junk/old.tmp" "$temp/kt-junk/sub/older.tmp" "$outside/victim.tmp" "$outside/inner/inner.tmp"
ln -s "$outside/inner" "$temp/kt-junk/dirlink"
ln -s "$outside/victim.tmp" "$temp/kt-junk/filelink.tmp"

wine "$kestrel" clean junk --groups 1 --json >"$work/dry.json" 2>"$work/err" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "dry run exited $rc: $(cat "$work/err")"
/usr/bin/python3 - "$work/dry.json" <<'PY' || e2e_fail "dry run listing: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
assert j["Kind"] == "junk" and j["DryRun"] is True, j
paths = {(i["Folder"] + i["FileName"]).lower() for g in j["Groups"] for i in g["Items"]}
ours = {p for p in paths if "\\kt-junk\\" in p}
assert {p.split("\\kt-junk\\")[1] for p in ours} == {"old.tmp", "sub\\older.tmp"}, sorted(ours)
assert [g["Caption"] for g in j["Groups"]] == ["Windows Temp Files"], j["Groups"]
PY
[ -e "$temp/kt-junk/old.tmp" ] || e2e_fail "the dry run deleted a file"

printf 'old\r\n\0\377' > "$temp/kt-junk/old.tmp"
touch -d '3 days ago' "$temp/kt-junk/old.tmp"
wine "$kestrel" clean junk --groups 1 --yes --backup-dir 'C:\Junk Sets' >"$work/out" 2>"$work/err" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "clean --yes exited $rc: $(cat "$work/err")"
[ -e "$temp/kt-junk/old.tmp" ] && e2e_fail "old.tmp is still there"
[ -e "$temp/kt-junk/sub/older.tmp" ] && e2e_fail "sub/older.tmp is still there"
[ -e "$temp/kt-junk/young.tmp" ] || e2e_fail "a young temporary file was deleted"
[ -e "$outside/victim.tmp" ] || e2e_fail "the file behind a planted link was deleted"
[ -e "$outside/inner/inner.tmp" ] || e2e_fail "a file behind a planted folder link was deleted"
[ -L "$temp/kt-junk/dirlink" ] && [ -L "$temp/kt-junk/filelink.tmp" ] || e2e_fail "a planted link was touched"

# The set: named on the way out, no link in it, and it puts the files back.
set_path=$(tr -d '\r' <"$work/out" | sed -n 's/^Backup set: //p')
case "$set_path" in 'C:\Junk Sets\Junk Files Cleaner ('*) ;; *) e2e_fail "no backup set printed: $(cat "$work/out")" ;; esac
u_sets=$(e2e_unix_path 'C:\Junk Sets')
[ -n "$(find "$u_sets" -type l)" ] && e2e_fail "a link went into the backup set"
wine "$kestrel" restore "${set_path##*\\}" --backup-dir 'C:\Junk Sets' >"$work/restore.out" 2>"$work/restore.err" </dev/null \
  || e2e_fail "restore of the junk set: exit $?: $(cat "$work/restore.err")"
printf 'old\r\n\0\377' | cmp -s - "$temp/kt-junk/old.tmp" || e2e_fail "old.tmp did not come back byte for byte"
[ "$(cat "$temp/kt-junk/sub/older.tmp" 2>/dev/null)" = older ] || e2e_fail "sub/older.tmp did not come back"

# A file where the backup folder should be: nothing goes, each file is named.
printf 'not a folder' > "$(e2e_unix_path 'C:\')/Blocked Sets"
wine "$kestrel" clean junk --groups 1 --yes --backup-dir 'C:\Blocked Sets' >"$work/blocked.out" 2>"$work/blocked.err" </dev/null
rc=$?
[ "$rc" -eq 1 ] || e2e_fail "clean without a writable backup folder exited $rc"
[ -e "$temp/kt-junk/old.tmp" ] || e2e_fail "a file whose backup failed was deleted"
tr -d '\r' <"$work/blocked.err" | grep -q 'kept: .*kt-junk\\old.tmp (backup failed' \
  || e2e_fail "stderr does not name the file whose backup failed: $(cat "$work/blocked.err")"
e2e_finish

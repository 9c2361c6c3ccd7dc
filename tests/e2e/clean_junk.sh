#!/usr/bin/env bash
# kestrel clean junk end to end on the temporary folder: an old temporary file
# is listed and removed; a young one stays; Unix symbolic links planted in the
# temp folder (Wine shows them as reparse points), to a folder and to a file
# outside it, are neither walked nor listed, and what they point at survives
# the clean.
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

wine "$kestrel" clean junk --groups 1 --yes >"$work/out" 2>"$work/err" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "clean --yes exited $rc: $(cat "$work/err")"
[ -e "$temp/kt-junk/old.tmp" ] && e2e_fail "old.tmp is still there"
[ -e "$temp/kt-junk/sub/older.tmp" ] && e2e_fail "sub/older.tmp is still there"
[ -e "$temp/kt-junk/young.tmp" ] || e2e_fail "a young temporary file was deleted"
[ -e "$outside/victim.tmp" ] || e2e_fail "the file behind a planted link was deleted"
[ -e "$outside/inner/inner.tmp" ] || e2e_fail "a file behind a planted folder link was deleted"
[ -L "$temp/kt-junk/dirlink" ] && [ -L "$temp/kt-junk/filelink.tmp" ] || e2e_fail "a planted link was touched"
e2e_finish

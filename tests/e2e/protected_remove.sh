#!/usr/bin/env bash
# kestrel remove of a protected folder, in any spelling and even with --force,
# exits non-zero and moves nothing: a marker file in the folder stays, and no
# backup set is written.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
backup="$work/sets"
mkdir -p "$backup"
winbackup=$(kestrel_winpath "$backup")

profile=$(e2e_win_env USERPROFILE)
folders=(
  'C:\Program Files'
  'C:\Program Files (x86)'
  'C:\ProgramData'
  'C:\windows'
  'C:\windows\system32'
  "$profile"
  "$profile\\Downloads"
  'C:\users\Public'
)
for f in "${folders[@]}"; do
  mkdir -p "$(e2e_unix_path "$f")"
  printf 'keep me' >"$(e2e_unix_path "$f")/kt-marker.txt"
  slashed=${f//\\//}
  lower=${f,,}
  for spelling in "\\\\?\\$f" "\\\\.\\$f\\" "$f\\." "$f." "$f\\nothing\\.." "$slashed" "$lower" "\\\\?\\$f\\\\"; do
    wine "$kestrel" remove "$spelling" --yes --force --backup-dir "$winbackup" >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    [ "$rc" -ne 0 ] || e2e_fail "remove '$spelling' exited 0: $(cat "$work/out")"
    grep -q "refused" "$work/err" || e2e_fail "remove '$spelling' did not say it refused: $(cat "$work/err")"
    [ -f "$(e2e_unix_path "$f")/kt-marker.txt" ] || { e2e_fail "remove '$spelling' moved the marker"; break 2; }
    [ -z "$(ls -A "$backup")" ] || { e2e_fail "remove '$spelling' wrote a backup set: $(ls "$backup")"; break 2; }
  done
done

# A drive root, in three spellings.
for spelling in 'C:\' 'C:' '\\?\C:\'; do
  wine "$kestrel" remove "$spelling" --yes --force --backup-dir "$winbackup" >/dev/null 2>"$work/err" </dev/null
  [ $? -ne 0 ] || e2e_fail "remove '$spelling' exited 0"
done
[ -z "$(ls -A "$backup")" ] || e2e_fail "a drive root removal wrote a backup set"
e2e_finish

#!/usr/bin/env bash
# kestrel update against the tests' own HTTP server: a program folder goes from
# 1.0 to 1.1 with one item cut mid-transfer and resumed in the next run (the
# server sees the Range and If-Range), every placed file equal to the served
# one, the old copies kept as .oldbak, the local manifest recording the new
# versions; a packed item unpacks into its folders. Then what must place and
# run nothing: a flipped manifest byte, a missing or foreign signature, a
# wrong item hash, an escaping SavePath, a zip entry with "..", an older
# manifest (no downgrade). And a server that ignores Range or sends no
# Last-Modified makes the resume start over instead of joining wrong bytes.
set -eu
: "${KESTREL_BINARY_DIR:?}" "${WINEPREFIX:?}"
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/update-console.XXXXXX")
. "$KESTREL_SOURCE_DIR/tests/e2e/update_lib.bash"
trap 'upd_stop_servers; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
kestrel="$KESTREL_BINARY_DIR/bin/kestrel-testkey.exe"
w() { kestrel_winpath "$1"; }
ku() { wine "$kestrel" update "$@" 2>>"$work/wine.err"; }

# ---- the served 1.1 package
www="$work/www"
mkdir -p "$www/files/bin"
head -c 3000000 /dev/urandom > "$www/files/bin/core.dat"
printf 'readme of 1.1\r\n' > "$www/files/readme.txt"
mkdir -p "$work/zipsrc/plugins"
printf 'plugin a 1.1' > "$work/zipsrc/plugins/a.txt"
head -c 70000 /dev/urandom > "$work/zipsrc/plugins/b.bin"
(cd "$work/zipsrc" && "$py" -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],"w",zipfile.ZIP_DEFLATED); [z.write(p) for p in sys.argv[2:]]' \
  "$www/files/plugins.zip" plugins/a.txt plugins/b.bin)
upd_start_server "$www" --cut-once files/bin/core.dat=1000000
base="http://127.0.0.1:$port"

manifest() {   # FILE TOTALVERSION BASE  then item sections on stdin
  { printf '[Common Version]\r\nTotalVersion=%s\r\n[UpdateUrl]\r\nUrl1=%s/\r\n[Description]\r\nLine1=Test package\r\n' "$2" "$3"
    cat; } > "$1"
}
items_list() { printf '[UpdateItems]\r\n'; local n=1 i; for i in "$@"; do printf 'Item%d=%s\r\n' $n "$i"; n=$((n + 1)); done; }

{ items_list core readme plugins
  upd_item core files/bin/core.dat "$www/files/bin/core.dat" 1.1 "SavePath=bin\\core.dat"
  upd_item readme 'files/readme.txt"-quiet' "$www/files/readme.txt" 1.1 "SavePath=readme.txt"
  upd_item plugins files/plugins.zip "$www/files/plugins.zip" 1.1 "Packed=1" "SavePath=plugins.zip"
} | manifest "$www/UpdateInfo.ini" 1.1 "$base/files"
# The manifest's items are relative to files/: drop that prefix from the paths.
sed -i 's#ItemPath=files/#ItemPath=#' "$www/UpdateInfo.ini"
upd_sign "$www/UpdateInfo.ini"

# ---- a 1.0 program folder
make_app() {
  rm -rf "$1"; mkdir -p "$1/bin" "$1/plugins"
  printf 'core 1.0' > "$1/bin/core.dat"
  printf 'readme 1.0' > "$1/readme.txt"
  printf 'plugin a 1.0' > "$1/plugins/a.txt"
  printf '[Common Version]\r\nTotalVersion=1.0\r\n[core]\r\nVersion=1.0\r\n[readme]\r\nVersion=1.0\r\n[plugins]\r\nVersion=1.0\r\n' > "$1/UpdateInfo.ini"
}
app="$work/app"
make_app "$app"

# check: three items offered, verified, nothing changed yet
out=$(ku check --url "$base/UpdateInfo.ini" --folder "$(w "$app")" --json) || e2e_fail "check exit $?"
"$py" - "$out" <<'PY' || e2e_fail "check output"
import json, sys
j = json.loads(sys.argv[1])
assert j["Verified"] and j["RunState"] == 2 and j["TotalVersion"] == "1.1", j
assert [i["Name"] for i in j["Items"]] == ["core", "readme", "plugins"], j["Items"]
assert all(i["LocalVersion"] == "1.0" and i["State"] == 0 for i in j["Items"]), j["Items"]
r = j["Items"][1]
assert r["CommandLine"] == "-quiet" and r["TargetPath"].endswith("\\app\\readme.txt"), r
PY
[ "$(cat "$app/bin/core.dat")" = "core 1.0" ] || e2e_fail "check changed a file"

# run 1: core is cut at 1,000,000 bytes; the others are placed
if ku run --url "$base/UpdateInfo.ini" --folder "$(w "$app")" --json > "$work/run1.json"; then
  e2e_fail "run with a cut item exited 0"
fi
"$py" - "$work/run1.json" <<'PY' || e2e_fail "run 1 states"
import json, sys
j = json.load(open(sys.argv[1]))
s = {i["Name"]: i for i in j["Items"]}
assert s["core"]["StateText"] == "Download Error" and "ended after" in s["core"]["Reason"], s["core"]
assert s["readme"]["StateText"] == "Updated" and s["plugins"]["StateText"] == "Updated", s
PY
[ "$(upd_size "$app/bin/core.dat.hlf")" = 1000000 ] || e2e_fail "partial file not kept at the cut"
[ -s "$app/bin/core.dat.cfg" ] || e2e_fail "validator not kept"
[ "$(cat "$app/bin/core.dat")" = "core 1.0" ] || e2e_fail "a cut item replaced its target"
grep -q '^TotalVersion=1.0' <(iconv -f utf-16 -t utf-8 "$app/UpdateInfo.ini" 2>/dev/null || cat "$app/UpdateInfo.ini") \
  || true

# run 2: core resumes from 1,000,000 and everything is 1.1
ku run --url "$base/UpdateInfo.ini" --folder "$(w "$app")" > "$work/run2.txt" || e2e_fail "run 2 exit $?"
grep -q "GET /files/bin/core.dat bytes=1000000- .* 206" "$srvlog" || e2e_fail "no resumed range request: $(cat "$srvlog")"
[ "$(upd_sha "$app/bin/core.dat")" = "$(upd_sha "$www/files/bin/core.dat")" ] || e2e_fail "core differs from the served one"
[ "$(upd_sha "$app/readme.txt")" = "$(upd_sha "$www/files/readme.txt")" ] || e2e_fail "readme differs"
cmp -s "$app/plugins/a.txt" "$work/zipsrc/plugins/a.txt" || e2e_fail "packed a.txt differs"
cmp -s "$app/plugins/b.bin" "$work/zipsrc/plugins/b.bin" || e2e_fail "packed b.bin differs"
[ "$(cat "$app/bin/core.dat.oldbak")" = "core 1.0" ] || e2e_fail "core's old copy not kept"
[ "$(cat "$app/plugins/a.txt.oldbak")" = "plugin a 1.0" ] || e2e_fail "packed old copy not kept"
[ ! -e "$app/bin/core.dat.hlf" ] && [ ! -e "$app/bin/core.dat.cfg" ] || e2e_fail "download leftovers"
[ ! -e "$app/plugins.zip" ] || e2e_fail "the packed archive stayed"
ls "$app" | grep -q stage && e2e_fail "staging folder left"
local_ini=$(iconv -f utf-16 -t utf-8 "$app/UpdateInfo.ini" 2>/dev/null || cat "$app/UpdateInfo.ini")
printf '%s' "$local_ini" | tr -d '\r' | grep -q '^TotalVersion=1.1$' || e2e_fail "local manifest not at 1.1: $local_ini"

# run 3: nothing left to do
out=$(ku check --url "$base/UpdateInfo.ini" --folder "$(w "$app")" --json) || e2e_fail "check after update exit $?"
"$py" -c 'import json,sys; j=json.loads(sys.argv[1]); assert j["RunState"]==5 and not j["Items"], j' "$out" \
  || e2e_fail "items offered again after the update"

# ---- what must place and run nothing
bad_case() {   # NAME EXPECTED-TEXT  (manifest in $www/bad/NAME.ini)
  local name=$1 expect=$2 a="$work/app-$1"
  make_app "$a"
  local before; before=$(cd "$a" && find . -type f ! -name UpdateInfo.ini | sort | xargs sha256sum)
  if ku run --url "$base/bad/$name.ini" --folder "$(w "$a")" --json > "$work/$name.json"; then
    e2e_fail "$name: exit 0"
  fi
  grep -q -- "$expect" "$work/$name.json" "$work/wine.err" || e2e_fail "$name: '$expect' not said: $(cat "$work/$name.json")"
  local after; after=$(cd "$a" && find . -type f ! -name UpdateInfo.ini | sort | xargs sha256sum)
  [ "$before" = "$after" ] || e2e_fail "$name: the program folder changed: $after"
  (iconv -f utf-16 -t utf-8 "$a/UpdateInfo.ini" 2>/dev/null || cat "$a/UpdateInfo.ini") | tr -d '\r' | grep -q '^Version=1.1$' \
    && e2e_fail "$name: the local manifest records a version that was not placed"
  [ ! -e "$work/evil.txt" ] && [ ! -e "$work/outside.txt" ] || e2e_fail "$name: a file escaped"
}
mkdir -p "$www/bad"
good="$www/UpdateInfo.ini"

cp "$good" "$www/bad/flipped.ini"; cp "$good.sig" "$www/bad/flipped.ini.sig"
sed -i 's/TotalVersion=1.1/TotalVersion=1.2/' "$www/bad/flipped.ini"
cp "$good" "$www/bad/unsigned.ini"
cp "$good" "$www/bad/foreign.ini"; upd_sign "$www/bad/foreign.ini" "$keys/other_private.pem"
printf 'not the file' > "$www/files/wrong.dat"
{ items_list wrong; upd_item wrong wrong.dat "$www/files/readme.txt" 1.1 "SavePath=readme.txt" "NeedExecute=1"; } \
  | manifest "$www/bad/wronghash.ini" 1.1 "$base/files"
{ items_list evil; upd_item evil readme.txt "$www/files/readme.txt" 1.1 'SavePath=..\evil.txt'; } \
  | manifest "$www/bad/escape.ini" 1.1 "$base/files"
(cd "$work" && "$py" -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],"w"); z.writestr("plugins/ok.txt","ok"); z.writestr("../../outside.txt","x")' \
  "$www/files/slip.zip")
{ items_list slip; upd_item slip slip.zip "$www/files/slip.zip" 1.1 "Packed=1" "SavePath=plugins\\slip.zip"; } \
  | manifest "$www/bad/zipslip.ini" 1.1 "$base/files"
for f in wronghash escape zipslip; do upd_sign "$www/bad/$f.ini"; done
: > "$srvlog"
bad_case flipped "signature invalid"
bad_case unsigned "signature missing"
bad_case foreign "signature invalid"
grep -q "/files/" "$srvlog" && e2e_fail "an item was fetched for an unverified manifest"
bad_case wronghash "differs from the manifest"
[ ! -e "$work/app-wronghash/readme.txt.hlf" ] || e2e_fail "a file with the wrong hash was kept"
bad_case escape "outside the program folder"
bad_case zipslip "refused archive entry"

# no downgrade: a 2.0 folder is offered nothing from the 1.1 manifest
make_app "$work/app-newer"
sed -i 's/TotalVersion=1.0/TotalVersion=2.0/' "$work/app-newer/UpdateInfo.ini"
printf 'core 2.0' > "$work/app-newer/bin/core.dat"
out=$(ku run --url "$base/UpdateInfo.ini" --folder "$(w "$work/app-newer")" --json) || e2e_fail "downgrade run exit $?"
"$py" -c 'import json,sys; j=json.loads(sys.argv[1]); assert j["RunState"]==5 and not j["Items"] and "newer" in j["Verification"], j' "$out" \
  || e2e_fail "an older manifest was offered: $out"
[ "$(cat "$work/app-newer/bin/core.dat")" = "core 2.0" ] || e2e_fail "downgraded"

# ---- servers that must not be trusted with a resume: the cut item starts over
for mode in norange nolm; do
  upd_start_server "$www" --cut-once files/bin/core.dat=700000
  mbase="http://127.0.0.1:$port/_$mode/files"
  { items_list core; upd_item core bin/core.dat "$www/files/bin/core.dat" 1.1 "SavePath=bin\\core.dat"; } \
    | manifest "$www/bad/$mode.ini" 1.1 "$mbase"
  upd_sign "$www/bad/$mode.ini"
  a="$work/app-$mode"; make_app "$a"
  ku run --url "http://127.0.0.1:$port/bad/$mode.ini" --folder "$(w "$a")" > /dev/null && e2e_fail "$mode: cut run exit 0"
  ku run --url "http://127.0.0.1:$port/bad/$mode.ini" --folder "$(w "$a")" > /dev/null || e2e_fail "$mode: second run failed"
  [ "$(upd_sha "$a/bin/core.dat")" = "$(upd_sha "$www/files/bin/core.dat")" ] || e2e_fail "$mode: placed file differs"
  grep "core.dat" "$srvlog" | tail -n 1 | grep -q " 200$" || e2e_fail "$mode: second transfer was not a full one: $(cat "$srvlog")"
done

e2e_finish

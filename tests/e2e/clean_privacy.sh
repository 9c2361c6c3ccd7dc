#!/usr/bin/env bash
# kestrel clean privacy end to end with browser profiles made by sqlite3 under
# their real names: the dry run lists history, cookies and caches as whole
# files with their companions and none of the user's own files; a Unix symlink
# in a cleaned folder (a reparse point to Windows) is neither listed nor
# followed; --yes removes what was listed, and afterwards the kept databases
# pass PRAGMA integrity_check and keep their bookmark rows, also those that
# lived only in places.sqlite's write-ahead log. Registry traces are backed up
# to a set that "kestrel restore" gives back line for line; the files go into
# a folder set first, which "kestrel restore" gives back byte for byte, and
# which holds no link.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/privacy.XXXXXX")
trap 'rm -rf "$work"' EXIT
w() { kestrel_winpath "$1"; }

profile_root=$(e2e_unix_path "$(e2e_win_env USERPROFILE)")
local_app="$profile_root/AppData/Local"
roaming="$profile_root/AppData/Roaming"
recent="$roaming/Microsoft/Windows/Recent"
chrome="$local_app/Google/Chrome/User Data/Default"
ff_base="$roaming/Mozilla/Firefox"
ff="$ff_base/Profiles/e2e.default-release"
ff_local="$local_app/Mozilla/Firefox/Profiles/e2e.default-release"
outside="$work/outside"
mkdir -p "$chrome/Cache/Cache_Data" "$ff" "$ff_local/cache2/entries" "$recent" "$outside/deep"
echo precious > "$outside/deep/precious.txt"
echo precious > "$outside/precious-file.txt"

# Chrome: history and cookies with a journal, the user's own bookmarks, form data and passwords.
printf '{"profile":{"info_cache":{"Default":{"name":"Person 1"}}}}' > "$chrome/../Local State"
sqlite3 "$chrome/History" "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT); INSERT INTO urls(url) VALUES ('http://a.test/');"
printf 'journal' > "$chrome/History-journal"
sqlite3 "$chrome/Cookies" "CREATE TABLE cookies(host_key TEXT, name TEXT); INSERT INTO cookies VALUES ('.a.test','sid');"
sqlite3 "$chrome/Web Data" "CREATE TABLE autofill(name TEXT, value TEXT); INSERT INTO autofill VALUES ('email','me@a.test');"
sqlite3 "$chrome/Login Data" "CREATE TABLE logins(origin_url TEXT); INSERT INTO logins VALUES ('http://a.test/');"
printf '{"roots":{"bookmark_bar":{"children":[{"name":"Kestrel","url":"http://kestrel.test/"}]}}}' > "$chrome/Bookmarks"
printf 'cache entry' > "$chrome/Cache/Cache_Data/f_000001"
# A link in the cache folder leads out of the profile.
ln -s "$outside" "$chrome/Cache/Cache_Data/linked"
ln -s "$outside/precious-file.txt" "$chrome/Cache/Cache_Data/linked-file"

# Firefox: the bookmarks live only in places.sqlite's write-ahead log, as
# while the browser runs; form history and cookies are traces.
cat > "$ff_base/profiles.ini" <<'INI'
[Profile0]
Name=default-release
IsRelative=1
Path=Profiles/e2e.default-release
Default=1
INI
( cd "$work" && sqlite3 places.sqlite <<SQL
PRAGMA journal_mode=WAL;
PRAGMA wal_autocheckpoint=0;
CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, title TEXT);
INSERT INTO moz_bookmarks(title) VALUES ('Kestrel'),('Debian'),('Wine');
.system cp places.sqlite places.sqlite-wal "$ff/"
SQL
) >/dev/null
[ -s "$ff/places.sqlite-wal" ] || e2e_fail "setup: places.sqlite has no write-ahead log"
( cd "$work" && sqlite3 formhistory.sqlite <<SQL
PRAGMA journal_mode=WAL;
PRAGMA wal_autocheckpoint=0;
CREATE TABLE moz_formhistory(fieldname TEXT, value TEXT);
INSERT INTO moz_formhistory VALUES ('q','secret search');
.system cp formhistory.sqlite formhistory.sqlite-wal "$ff/"
SQL
) >/dev/null
sqlite3 "$ff/cookies.sqlite" "CREATE TABLE moz_cookies(host TEXT, name TEXT); INSERT INTO moz_cookies VALUES ('a.test','sid');"
sqlite3 "$ff/key4.db" "CREATE TABLE metadata(id TEXT); INSERT INTO metadata VALUES ('password');"
printf '{"logins":[]}' > "$ff/logins.json"
printf 'cache' > "$ff_local/cache2/entries/0123ABCD"

# Recent: a shortcut, and a link to a folder outside.
printf 'link' > "$recent/report.docx.lnk"
ln -s "$outside" "$recent/linked-folder"

groups=27,44-49
wine "$kestrel" clean privacy --groups "$groups" --json >"$work/dry.json" 2>"$work/err" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "dry run exited $rc: $(cat "$work/err")"
/usr/bin/python3 - "$work/dry.json" <<'PY' || e2e_fail "dry run listing: see above"
import json, sys
j = json.load(open(sys.argv[1], encoding="utf-8"))
assert j["Kind"] == "privacy" and j["DryRun"] is True and j["Cleaned"] == [], j
listed = {}
for g in j["Groups"]:
    for i in g["Items"]:
        assert i["Checked"] == 1 and i["Removed"] == 0 and i["GroupIndex"] == g["Index"], i
        listed[i["Detail"]] = (g["Index"], sorted(i["Companions"]))
want = {"report.docx.lnk": (27, []), "History": (47, ["History-journal"]), "Cookies": (48, []),
        "f_000001": (49, []), "formhistory.sqlite": (44, ["formhistory.sqlite-wal"]),
        "cookies.sqlite": (45, []), "0123ABCD": (46, [])}
assert listed == want, ("listed", listed)
assert {g["Index"]: g["Caption"] for g in j["Groups"]}[27] == "Recent Files"
assert j["SkippedProfiles"] == [], j["SkippedProfiles"]
PY
[ -f "$chrome/History" ] || e2e_fail "the dry run deleted a file"

traces=("$chrome/History" "$chrome/History-journal" "$chrome/Cookies" "$chrome/Cache/Cache_Data/f_000001"
        "$ff/formhistory.sqlite" "$ff/formhistory.sqlite-wal" "$ff/cookies.sqlite" "$ff_local/cache2/entries/0123ABCD"
        "$recent/report.docx.lnk")
sha256sum "${traces[@]}" >"$work/traces.sha" 2>"$work/sha.err" || e2e_fail "setup: a trace is missing: $(cat "$work/sha.err")"
filesets="$work/filesets"
wine "$kestrel" clean privacy --groups "$groups" --yes --backup-dir "$(w "$filesets")" >"$work/out" 2>"$work/err" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "clean --yes exited $rc: $(cat "$work/err") $(cat "$work/out")"
grep -q '^Removed 7 item(s)' "$work/out" || e2e_fail "unexpected clean summary: $(cat "$work/out")"
for f in "$chrome/History" "$chrome/History-journal" "$chrome/Cookies" "$chrome/Cache/Cache_Data/f_000001" \
         "$ff/formhistory.sqlite" "$ff/formhistory.sqlite-wal" "$ff/cookies.sqlite" "$ff_local/cache2/entries/0123ABCD" \
         "$recent/report.docx.lnk"; do
  [ -e "$f" ] && e2e_fail "still there: $f"
done
for f in "$outside/deep/precious.txt" "$outside/precious-file.txt" "$chrome/Bookmarks" "$ff/logins.json"; do
  [ -f "$f" ] || e2e_fail "a file outside the traces was removed: $f"
done
[ -L "$chrome/Cache/Cache_Data/linked" ] && [ -L "$recent/linked-folder" ] || e2e_fail "a link was removed"
[ -s "$ff/places.sqlite-wal" ] || e2e_fail "places.sqlite's write-ahead log was removed"

# The kept databases are whole and keep their rows.
check_db() {   # file query expected
  local ok rows
  ok=$(sqlite3 "$1" 'PRAGMA integrity_check;' 2>&1)
  [ "$ok" = ok ] || e2e_fail "$(basename "$1"): integrity_check says $ok"
  rows=$(sqlite3 "$1" "$2" 2>&1)
  [ "$rows" = "$3" ] || e2e_fail "$(basename "$1"): '$2' gives '$rows', not '$3'"
}
check_db "$ff/places.sqlite" 'SELECT count(*) FROM moz_bookmarks;' 3
check_db "$ff/key4.db" 'SELECT count(*) FROM metadata;' 1
check_db "$chrome/Web Data" 'SELECT count(*) FROM autofill;' 1
check_db "$chrome/Login Data" 'SELECT count(*) FROM logins;' 1

# The files' set: printed, free of links, and it gives every trace back byte for byte.
file_set=$(tr -d '\r' <"$work/out" | sed -n 's/^Backup set: \(.*Evidence Cleaner (.*\)$/\1/p')
[ -n "$file_set" ] || e2e_fail "no file backup set printed: $(cat "$work/out")"
[ -n "$(find "$filesets" -type l)" ] && e2e_fail "a link went into the file backup set"
wine "$kestrel" restore "${file_set##*\\}" --backup-dir "$(w "$filesets")" >"$work/restore.out" 2>"$work/restore.err" </dev/null ||
  e2e_fail "restore of the file set failed: $(cat "$work/restore.err")"
sha256sum -c --quiet "$work/traces.sha" >"$work/sha.out" 2>&1 || e2e_fail "the traces did not come back byte for byte: $(cat "$work/sha.out")"

# Registry traces: backed up first, and the set gives them back line for line.
regedit_key='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Applets\Regedit'
typed_key='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\TypedPaths'
wine reg add "$regedit_key" /v LastKey /d 'HKEY_LOCAL_MACHINE\SOFTWARE\Wine' /f >/dev/null 2>&1
wine reg add "$regedit_key\Favorites" /v 'My key' /d 'HKEY_LOCAL_MACHINE\SOFTWARE' /f >/dev/null 2>&1
wine reg add "$typed_key" /v url1 /d 'C:\Secret Plans' /f >/dev/null 2>&1
wine reg add "$typed_key" /v url2 /d 'D:\Other' /f >/dev/null 2>&1
e2e_reg_exists "$regedit_key" LastKey && e2e_reg_exists "$typed_key" url2 || e2e_fail "setup: the traces were not written"
for k in "$regedit_key" "$typed_key"; do
  wine regedit /e "$(w "$work/before-${k##*\\}.reg")" "$k" >/dev/null 2>&1
done
sets="$work/sets"
wine "$kestrel" clean privacy --groups 1,33 --yes --backup-dir "$(w "$sets")" >"$work/out" 2>"$work/err" </dev/null
rc=$?
[ "$rc" -eq 0 ] || e2e_fail "registry clean exited $rc: $(cat "$work/err")"
grep -q '^Backup set: .*Registry Cleaner (.*)\.Reg' "$work/out" || e2e_fail "no backup set printed: $(cat "$work/out")"
e2e_reg_exists "$regedit_key" LastKey && e2e_fail "LastKey is still there"
e2e_reg_exists "$typed_key" url1 && e2e_fail "a typed path is still there"
e2e_reg_exists "$regedit_key\Favorites" 'My key' || e2e_fail "the user's regedit favourites were touched"
set_name=$(wine "$kestrel" restore --list --backup-dir "$(w "$sets")" 2>/dev/null | tr -d '\r' | head -n 1)
wine "$kestrel" restore "$set_name" --backup-dir "$(w "$sets")" >/dev/null 2>"$work/err" </dev/null ||
  e2e_fail "restore of '$set_name' failed: $(cat "$work/err")"
for k in "$regedit_key" "$typed_key"; do
  n=${k##*\\}
  wine regedit /e "$(w "$work/after-$n.reg")" "$k" >/dev/null 2>&1
  cmp -s "$work/before-$n.reg" "$work/after-$n.reg" || {
    e2e_fail "$k differs after the restore"
    diff <(iconv -f UTF-16 -t UTF-8 "$work/before-$n.reg") <(iconv -f UTF-16 -t UTF-8 "$work/after-$n.reg") | head -20 >&2
  }
done
e2e_finish

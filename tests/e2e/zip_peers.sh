#!/usr/bin/env bash
# The backup archive format against real zip tools: archives we write pass
# `unzip -t` and read back byte for byte in Python's zipfile (deflated, stored,
# non-ASCII names with the UTF-8 flag, forced Zip64); archives written by `zip`
# and by Python (including a Zip64 one of 70,000 entries) extract with ours.
set -eu
: "${KESTREL_BINARY_DIR:?}" "${WINEPREFIX:?}"
. "$(dirname "$0")/../../scripts/lib/wine-env.sh"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
py=/usr/bin/python3
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/zip-peers.XXXXXX")
trap 'rm -rf "$work"' EXIT
w() { kestrel_winpath "$1"; }

src="$work/src"
mkdir -p "$src/sub folder/deeper" "$src/empty dir"
head -c 300000 /dev/urandom > "$src/random.bin"
yes 'leftover text line' | head -n 20000 > "$src/notes.txt"
head -c 50000 /dev/urandom > "$src/setup.CAB"
: > "$src/empty.dat"
printf 'deep\r\n' > "$src/sub folder/deeper/file.txt"
printf 'unicode\n' > "$src/日本 été.txt"
printf '%s\n' "$(w "$src/random.bin")" "$(w "$src/notes.txt")" "$(w "$src/setup.CAB")" "$(w "$src/empty.dat")" \
  "$(w "$src/sub folder/deeper/file.txt")" "$(w "$src/日本 été.txt")" "$(w "$src/empty dir")" > "$work/list.txt"

for variant in plain zip64; do
  archive="$work/ours-$variant.zip"
  flag=""; [ "$variant" = zip64 ] && flag="--zip64"
  wine "$kestrel" zip add "$(w "$archive")" --list-file "$(w "$work/list.txt")" $flag
  unzip -tq "$archive"
  "$py" - "$archive" "$variant" <<'PY'
import sys, zipfile
path, variant = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path) as z:
    assert z.testzip() is None
    infos = z.infolist()
    assert len(infos) == 7, [i.filename for i in infos]
    for i in infos:
        assert i.filename.startswith("Z/"), i.filename      # drive letter, then the folders
        original = i.filename[1:]                            # Z: is the Linux root
        if i.is_dir():
            continue
        with open(original, "rb") as f:
            assert z.read(i) == f.read(), i.filename
        name = original.rsplit("/", 1)[1]
        if name == "setup.CAB":
            assert i.compress_type == zipfile.ZIP_STORED, name
        elif name in ("notes.txt", "random.bin"):
            assert i.compress_type == zipfile.ZIP_DEFLATED, name
        if not name.isascii():
            assert i.flag_bits & 0x800, name
    assert any(i.filename.endswith("empty dir/") for i in infos)
    if variant == "zip64":
        data = open(path, "rb").read()
        assert b"PK\x06\x06" in data and b"PK\x06\x07" in data, "no Zip64 end records"
print("python ok", variant)
PY
done

# Archives written by the peers extract with ours, folders recreated.
peer="$work/peer"
mkdir -p "$peer/tree/a/b" "$peer/out"
cp "$src/random.bin" "$peer/tree/a/"
cp "$src/notes.txt" "$peer/tree/a/b/"
printf 'unicode\n' > "$peer/tree/a/b/ünï 中文.txt"
(cd "$peer" && zip -qr "$work/infozip.zip" tree)
wine "$kestrel" zip extract "$(w "$work/infozip.zip")" "$(w "$peer/out")"
diff -r "$peer/tree" "$peer/out/tree"

# Appending to an archive keeps the entries it had: Info-ZIP's archive plus one
# of ours, still sound for unzip and Python.
wine "$kestrel" zip add "$(w "$work/infozip.zip")" "$(w "$src/notes.txt")"
unzip -tq "$work/infozip.zip"
"$py" - "$work/infozip.zip" "$src/notes.txt" <<'PY'
import sys, zipfile
archive, added = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    assert z.testzip() is None
    names = z.namelist()
    assert "tree/a/random.bin" in names, names
    assert z.read("Z" + added) == open(added, "rb").read()
PY

mkdir -p "$peer/pyout"
"$py" - "$work/python.zip" "$peer/tree" <<'PY'
import os, sys, zipfile
archive, tree = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk(tree):
        for f in files:
            full = os.path.join(root, f)
            z.write(full, os.path.relpath(full, os.path.dirname(tree)))
PY
wine "$kestrel" zip extract "$(w "$work/python.zip")" "$(w "$peer/pyout")"
diff -r "$peer/tree" "$peer/pyout/tree"

# Python writes Zip64 end records past 65,535 entries.
"$py" - "$work/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(70000):
        z.writestr("many/%05d.txt" % i, str(i))
PY
count=$(wine "$kestrel" zip list "$(w "$work/many.zip")" | wc -l)
[ "$count" -eq 70000 ] || { echo "listed $count entries of 70000"; exit 1; }
mkdir -p "$peer/many"
wine "$kestrel" zip extract "$(w "$work/many.zip")" "$(w "$peer/many")" many/69999.txt
[ "$(cat "$peer/many/many/69999.txt")" = 69999 ]

# Not an archive: refused, file untouched.
printf 'plain text\n' > "$work/fake.zip"
if wine "$kestrel" zip add "$(w "$work/fake.zip")" "$(w "$src/notes.txt")" 2>/dev/null; then
  echo "appended to a file that is not an archive"; exit 1
fi
[ "$(cat "$work/fake.zip")" = "plain text" ]
echo "zip peers ok"

#!/usr/bin/env bash
# A file past 4 GB gets Zip64 sizes: added by us from a sparse file, the archive
# passes `unzip -t` (data and CRC), Python's zipfile reads the Zip64 sizes, and
# our own reader checks the data too.
set -eu
: "${KESTREL_BINARY_DIR:?}" "${WINEPREFIX:?}"
. "$(dirname "$0")/../../scripts/lib/wine-env.sh"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d "${KESTREL_TEST_TMP:-/tmp}/zip-large.XXXXXX")
trap 'rm -rf "$work"' EXIT
w() { kestrel_winpath "$1"; }

size=$((4 * 1024 * 1024 * 1024 + 123457))
truncate -s "$size" "$work/big.img"
printf 'tail' | dd of="$work/big.img" bs=1 seek=$((size - 4)) conv=notrunc status=none
printf 'small\n' > "$work/small.txt"
wine "$kestrel" zip add "$(w "$work/big.zip")" "$(w "$work/big.img")" "$(w "$work/small.txt")"
[ "$(stat -c %s "$work/big.zip")" -lt 100000000 ]
unzip -tq "$work/big.zip"
/usr/bin/python3 - "$work/big.zip" "$size" <<'PY'
import sys, zipfile
path, size = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path) as z:
    big, small = z.infolist()
    assert big.file_size == size, big.file_size
    assert big.compress_type == zipfile.ZIP_DEFLATED
    assert z.read(small) == b"small\n"
    assert big.compress_size < 100000000
print("python ok")
PY
out=$(wine "$kestrel" zip test "$(w "$work/big.zip")" | tr -d '\r')
[ "$out" = "2 entries ok" ] || { echo "our check: $out"; exit 1; }
echo "zip large ok"

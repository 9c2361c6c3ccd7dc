#!/usr/bin/env bash
# The shredder on a real NTFS volume: an image made with mkntfs, mounted with
# ntfs-3g through FUSE and mapped as drive N: of the test's prefix. A marker
# in a shredded file is gone from the raw image; the same kind of marker in a
# file removed by a plain delete is still there (so the check can see
# markers at all). Where FUSE mounting is impossible the test says so and
# checks nothing.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
py=/usr/bin/python3
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
mnt="$work/mnt"
cleanup() {
  rm -f "$WINEPREFIX/dosdevices/n:"
  if mountpoint -q "$mnt" 2>/dev/null; then fusermount -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

if ! command -v mkntfs >/dev/null || ! command -v ntfs-3g >/dev/null; then
  echo "SKIPPED: mkntfs / ntfs-3g are not installed (scripts/setup installs ntfs-3g); nothing was checked"
  exit 0
fi
truncate -s 24M "$work/ntfs.img"
mkntfs -F -q -Q -L KESTRELTEST "$work/ntfs.img" >/dev/null 2>&1 || e2e_fail "mkntfs failed"
mkdir -p "$mnt"
if ! ntfs-3g "$work/ntfs.img" "$mnt" 2>"$work/mount.err"; then
  echo "SKIPPED: FUSE mounting is not possible on this machine ($(cat "$work/mount.err")); nothing was checked"
  exit 0
fi
ln -s "$mnt" "$WINEPREFIX/dosdevices/n:"

# Non-resident files (64 KiB): their data lives in clusters of their own.
"$py" - "$mnt" <<'PY'
import sys
base = sys.argv[1]
for name, marker in (("shredded.bin", b"SHREDME-7f3a9c"), ("deleted.bin", b"PLAINDEL-51e0b2")):
    with open(base + "/" + name, "wb") as f:
        f.write((marker + b" ") * (65536 // (len(marker) + 1)))
PY
sync

for level in quick safe; do
  if [ $level = safe ]; then
    "$py" -c "open('$mnt/shredded.bin','wb').write((b'SHREDME-7f3a9c ')*4369)"
    sync
  fi
  wine "$kestrel" shred 'N:\shredded.bin' --level $level --yes >"$work/shred.out" 2>"$work/shred.err" \
    || e2e_fail "$level: shred exited $?: $(cat "$work/shred.err")"
  [ -e "$mnt/shredded.bin" ] && e2e_fail "$level: the shredded file is still listed"
  sync
  grep -qa 'SHREDME-7f3a9c' "$work/ntfs.img" && e2e_fail "$level: the shredded marker is still in the raw image"
done
# Its backup set goes to the test's own folder, never the build's.
wine "$kestrel" force-delete 'N:\deleted.bin' --backup-dir 'C:\Kestrel Sets' --yes >/dev/null 2>"$work/del.err" \
  || e2e_fail "force-delete exited $?: $(cat "$work/del.err")"
[ -e "$mnt/deleted.bin" ] && e2e_fail "the deleted file is still listed"
fusermount -u "$mnt" 2>/dev/null || umount "$mnt"
grep -qa 'PLAINDEL-51e0b2' "$work/ntfs.img" \
  || e2e_fail "a plain delete left no marker in the image either: the check cannot tell a shred from a delete"
grep -qa 'SHREDME-7f3a9c' "$work/ntfs.img" && e2e_fail "after unmounting, the shredded marker is in the raw image"
e2e_finish

#!/usr/bin/env bash
# ntfs_readlink.sh BUFFER WORKDIR: makes a small NTFS image, mounts it with
# ntfs-3g, sets BUFFER as the reparse data of an empty folder and writes what
# readlink shows to WORKDIR/result.txt. Exit 77 when FUSE mounting is not
# possible here (the caller skips), 0 when readlink answered.
set -u
buf=$1
work=$2
out=$work/result.txt
log=$work/ntfs.log
img=$work/volume.img
mnt=$work/mnt
: > "$out"
if ! command -v mkntfs >/dev/null || ! command -v ntfs-3g >/dev/null; then
  echo "mkntfs or ntfs-3g is not installed" > "$out"; exit 77
fi
if [ ! -c /dev/fuse ]; then echo "no /dev/fuse" > "$out"; exit 77; fi
truncate -s 16M "$img"
if ! mkntfs -F -q -f "$img" >"$log" 2>&1; then echo "mkntfs failed: $(cat "$log")" > "$out"; exit 1; fi
mkdir -p "$mnt"
if ! ntfs-3g "$img" "$mnt" >>"$log" 2>&1; then echo "ntfs-3g could not mount: $(cat "$log")" > "$out"; exit 77; fi
trap 'umount "$mnt" 2>/dev/null || fusermount -u "$mnt" 2>/dev/null; rm -f "$img"' EXIT
mkdir "$mnt/link"
if ! /usr/bin/python3 -c 'import os,sys; os.setxattr(sys.argv[1], "system.ntfs_reparse_data", open(sys.argv[2],"rb").read())' \
     "$mnt/link" "$buf" >>"$log" 2>&1; then
  echo "setting the reparse data failed: $(cat "$log")" > "$out"; exit 1
fi
# A fresh mount reads the folder anew as the link it now is.
umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
if ! ntfs-3g "$img" "$mnt" >>"$log" 2>&1; then echo "ntfs-3g could not mount again: $(cat "$log")" > "$out"; exit 1; fi
if ! readlink "$mnt/link" > "$out" 2>>"$log"; then echo "readlink failed: $(cat "$log")" >> "$out"; exit 1; fi
exit 0

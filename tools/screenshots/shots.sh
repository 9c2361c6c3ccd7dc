#!/usr/bin/env bash
# Every scene of kestrel-shots.exe, one PNG each, into $SHOTS.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/wine-env.sh"
wine "$KESTREL_BIN/kestrel-shots.exe" "$(kestrel_winpath "$SHOTS")"

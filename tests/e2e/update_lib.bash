# Helpers of the update end-to-end tests: a local server, signed manifests and
# program folders. Source it after wine-env.sh; it expects $work.
py=/usr/bin/python3
keys="$KESTREL_SOURCE_DIR/tests/update/keys"

# Starts the test server over $1 (extra arguments follow); sets $port, $srvlog.
upd_start_server() {
  local root=$1; shift
  srvlog="$work/server-$(basename "$root").log"
  : > "$srvlog"
  rm -f "$work/port"
  "$py" "$KESTREL_SOURCE_DIR/tests/e2e/update_server.py" "$root" --port-file "$work/port" --log "$srvlog" "$@" &
  server_pids+=($!)
  local i
  for ((i = 0; i < 100; i++)); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(cat "$work/port")
}
server_pids=()
upd_stop_servers() { local p; for p in "${server_pids[@]}"; do kill "$p" 2>/dev/null || true; done; }

# Signs manifest $1 into $1.sig with key $2 (default: the tests' key).
upd_sign() { openssl dgst -sha256 -sign "${2:-$keys/test_private.pem}" -out "$1.sig" "$1"; }

upd_sha() { sha256sum "$1" | cut -d' ' -f1; }
upd_size() { stat -c %s "$1"; }

# Writes one item section: NAME ITEMPATH FILE VERSION [extra key=value lines...]
upd_item() {
  local name=$1 itempath=$2 file=$3 version=$4; shift 4
  printf '[%s]\r\nVersion=%s\r\nItemPath=%s\r\nItemType=FileType\r\nItemSize=%s\r\nSHA256=%s\r\n' \
    "$name" "$version" "$itempath" "$(upd_size "$file")" "$(upd_sha "$file")"
  local extra
  for extra in "$@"; do printf '%s\r\n' "$extra"; done
}

# Helpers of the shell end-to-end tests (tests/e2e/*.sh) that work on the demo
# programs. Source it; it expects WINEPREFIX/HOME set (tests/wine-run does) and
# KESTREL_SOURCE_DIR / KESTREL_BINARY_DIR.
. "$KESTREL_SOURCE_DIR/scripts/lib/wine-env.sh"

KESTREL_E2E_FAILURES=0
FIXTURES="$KESTREL_BINARY_DIR/fixtures"

e2e_fail() { echo "FAIL: $*" >&2; KESTREL_E2E_FAILURES=$((KESTREL_E2E_FAILURES + 1)); }
e2e_finish() {
  if [ "$KESTREL_E2E_FAILURES" -ne 0 ]; then
    echo "$KESTREL_E2E_FAILURES check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# Installs demo programs into the test's prefix (names as in install-demo-programs).
e2e_install() { "$KESTREL_SOURCE_DIR/tools/demo/install-demo-programs" "$FIXTURES" "$@"; }

# Linux path of a C:\ path inside the prefix (paths are written with the case
# they have on disk).
e2e_unix_path() {
  local p=${1#[Cc]:\\}
  printf '%s/drive_c/%s' "$WINEPREFIX" "${p//\\//}"
}

# Expands a Windows environment variable of the prefix (for example USERPROFILE).
e2e_win_env() { wine cmd /c "echo %$1%" | tr -d '\r\n'; }

# Registry key or value (empty value name = the default value) exists.
e2e_reg_exists() {   # KEY [VALUE]
  if [ $# -lt 2 ]; then
    wine reg query "$1" >/dev/null 2>&1
  elif [ -z "$2" ]; then
    wine reg query "$1" /ve >/dev/null 2>&1
  else
    wine reg query "$1" /v "$2" >/dev/null 2>&1
  fi
}

# Data of a registry value as reg.exe prints it (ASCII data only).
e2e_reg_data() {     # KEY VALUE (empty = default value)
  local out
  if [ -z "$2" ]; then out=$(wine reg query "$1" /ve 2>/dev/null) || return 1
  else out=$(wine reg query "$1" /v "$2" 2>/dev/null) || return 1; fi
  printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^    .*    REG_[A-Z_]*    //p' | head -n 1
}

# Waits until a registry key is gone (an NSIS uninstaller returns at once and
# finishes from a copy of itself in %TEMP%).
e2e_wait_key_gone() {  # KEY [SECONDS]
  local i
  for ((i = 0; i < ${2:-60} * 4; i++)); do
    e2e_reg_exists "$1" || return 0
    sleep 0.25
  done
  return 1
}

# Trace tables: each line "after-uninstall|kind|path|value", after-uninstall
# "gone" or "kept", kind "file", "dir" or "reg"; for reg the value name, empty
# for the default value, "-" for the key itself.
e2e_trace_exists() {  # kind path [value]
  case $1 in
    file) [ -f "$(e2e_unix_path "$2")" ] ;;
    dir)  [ -d "$(e2e_unix_path "$2")" ] ;;
    reg)  if [ "$3" = "-" ]; then e2e_reg_exists "$2"; else e2e_reg_exists "$2" "$3"; fi ;;
    *)    e2e_fail "unknown trace kind $1"; return 1 ;;
  esac
}

e2e_check_traces() {  # installed|uninstalled  ARRAY-NAME  [label]
  local -n _traces=$2
  local label=${3:-} line state kind path value present
  for line in "${_traces[@]}"; do
    IFS='|' read -r state kind path value <<<"$line"
    if e2e_trace_exists "$kind" "$path" "$value"; then present=1; else present=0; fi
    if [ "$1" = installed ] && [ $present -eq 0 ]; then
      e2e_fail "${label}after install: missing $kind $path ${value:+[$value]}"
    elif [ "$1" = uninstalled ] && [ "$state" = gone ] && [ $present -eq 1 ]; then
      e2e_fail "${label}after uninstall: still there: $kind $path ${value:+[$value]}"
    elif [ "$1" = uninstalled ] && [ "$state" = kept ] && [ $present -eq 0 ]; then
      e2e_fail "${label}after uninstall: removed although the uninstaller leaves it: $kind $path ${value:+[$value]}"
    fi
  done
}

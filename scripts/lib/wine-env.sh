# Shared by the scripts: how we run Wine. Source it; it defines functions only.
# Wine must never see the real home: a prefix links Desktop and Documents to $HOME,
# so every prefix here gets a throw-away HOME and XDG_DATA_HOME of its own.

kestrel_wine_exports() {   # $1 = folder holding prefix/, home/, xdg/
  local dir
  dir=$(readlink -m "$1")
  export WINEPREFIX="$dir/prefix" HOME="$dir/home" XDG_DATA_HOME="$dir/xdg"
  export WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  mkdir -p "$HOME" "$XDG_DATA_HOME"
}

# Makes the pristine prefix once: $1 = folder (prefix/, home/, xdg/ inside).
kestrel_make_template() {
  local dir=$1
  # The stamp's number changes whenever what goes into the template changes.
  [ -f "$dir/prefix/.kestrel-ready-4" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  (
    kestrel_wine_exports "$dir"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    # No crash dialogs in headless runs.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wineserver -w
    # Wine does not load the fonts of fonts-wine (Tahoma, Marlett, ...) into a new
    # prefix here; the windows ask for them by name.
    cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    # Shell folders linked into the template's home would be shared by every copy:
    # make them plain folders inside the prefix.
    local link
    for link in "$WINEPREFIX"/drive_c/users/*/*; do
      if [ -L "$link" ]; then rm -f "$link"; mkdir -p "$link"; fi
    done
  )
  touch "$dir/prefix/.kestrel-ready-4"
}

# Windows form of a Linux path (Wine maps / to Z:).
kestrel_winpath() { printf 'Z:%s' "$(readlink -f "$1" | tr / '\\')"; }

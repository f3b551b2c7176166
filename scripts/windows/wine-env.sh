# shellcheck shell=bash
# Sourced (bash): prepares wine for running the Windows test programs.
#
#   source scripts/windows/wine-env.sh   # exports WINEPREFIX etc., starts a wineserver
#   ...                                   # wine program.exe, ctest with wine as the emulator
#   mrv_wine_stop                         # stops that wineserver and its programs
#
# One 64-bit prefix (it runs 32-bit and 64-bit programs alike) lives in
#   ${MRV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mrvstrupdate-windows}/wineprefix
# It is created once (under half a minute, about 1.3 GB) and reused after. It is made in a scratch
# folder and moved into place when complete, so an interrupted creation leaves nothing half made.
# No display is needed; it works as root and as an ordinary user.
#
# The server is started persistent: Debian's wineserver otherwise ends with its last program, so
# every test program of a run would start a server of its own.

mrv_wine_cache="${MRV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mrvstrupdate-windows}"
export WINEPREFIX="$mrv_wine_cache/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Makes the prefix at $1 and leaves its wineserver stopped, with the registry written out.
mrv_wine_create() {
  # Without a display wineboot shows no window; a set DISPLAY would only make it try.
  local in_prefix=(env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$1")
  mkdir -p "$1"
  "${in_prefix[@]}" wineserver -p && "${in_prefix[@]}" wineboot -i &&
    "${in_prefix[@]}" wineserver -k && "${in_prefix[@]}" wineserver -w
}

mrv_wine_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$mrv_wine_cache"
    (
      # Another run creating the prefix at the same time is waited for.
      flock 9
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== creating the wine prefix $WINEPREFIX" >&2
        local scratch="$WINEPREFIX.new.$$"
        rm -rf "$WINEPREFIX".new.* "$WINEPREFIX"
        if ! mrv_wine_create "$scratch" >"$mrv_wine_cache/wineboot.log" 2>&1; then
          echo "creating the wine prefix failed; see $mrv_wine_cache/wineboot.log" >&2
          rm -rf "$scratch"
          exit 1
        fi
        mv -T "$scratch" "$WINEPREFIX"
      fi
    ) 9>"$mrv_wine_cache/.lock-wineprefix" || return 1
  fi
  # Status 2: a server of this prefix is already running (sourced twice), which is as good.
  local status=0
  wineserver -p || status=$?
  if [ "$status" -eq 2 ]; then
    return 0
  fi
  [ "$status" -eq 0 ] || return 1
  # The first program of a new server also starts wine's own services, which takes seconds: paid
  # here, not within the time-out of a test program or of test discovery.
  wine cmd /c exit >/dev/null 2>&1
}

# Stops the wineserver of this prefix; wine programs still running in it are ended with it.
mrv_wine_stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

mrv_wine_start

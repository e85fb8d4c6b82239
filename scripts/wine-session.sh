# Sourced by scripts/test-all and scripts/demo: one persistent wineserver
# for the whole run, so that every wine start reuses it instead of paying
# for a server start and a prefix check of its own.
#
#   wine_session_start   initializes the prefix if needed, starts the server
#                        and stops it again when the shell exits

export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=
if [ -z "${WINEPREFIX:-}" ] && [ -z "${HOME:-}" ]; then
  # wine keeps its prefix under $HOME; without one, keep it in the build tree.
  export WINEPREFIX="$PWD/build/wine-prefix"
fi

wine_session_stop() {
  wineserver -k >/dev/null 2>&1 || true
}

wine_session_start() {
  local prefix=${WINEPREFIX:-$HOME/.wine}
  if ! command -v wineserver >/dev/null 2>&1; then
    echo "wineserver not found: run scripts/install-deps" >&2
    return 1
  fi
  trap wine_session_stop EXIT
  # The server needs the prefix folder to exist; exit code 2 means a server
  # already runs for this prefix, which serves as well.
  mkdir -p "$prefix"
  local status=0
  wineserver -p >/dev/null 2>&1 || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
    echo "wineserver -p failed with exit code $status" >&2
    return 1
  fi
  if [ ! -f "$prefix/system.reg" ]; then
    echo "Initializing the wine prefix $prefix"
    wineboot -i >/dev/null 2>&1
  fi
}

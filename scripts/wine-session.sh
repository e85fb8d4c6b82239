# Sourced by scripts/test-all and scripts/demo: one persistent wineserver
# for the whole run, so every wine start reuses it instead of starting a
# server of its own, stopped again when the shell exits.

export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=
if [ -z "${WINEPREFIX:-}" ] && [ -z "${HOME:-}" ]; then
  # wine keeps its prefix under $HOME; without one, keep it in the build tree.
  export WINEPREFIX="$PWD/build/wine-prefix"
fi

wine_session_start() {
  trap 'scripts/wine-server stop' EXIT
  scripts/wine-server start
}

# Sourced by scripts/test-all and scripts/demo: one persistent wineserver
# for the whole run, so every wine start reuses it instead of starting a
# server of its own, stopped again when the shell exits.

qvx_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$qvx_root/scripts/wine-environment"

wine_session_start() {
  trap 'scripts/wine-server stop' EXIT
  scripts/wine-server start
  # Scripts started from here (scripts/soak) use this session, not one of
  # their own that would stop it when they end.
  export QVX_WINE_SESSION=$$
}

# Sourced by scripts/test-all, scripts/demo and the benchmarks: one
# persistent wineserver for the whole run, so every wine start reuses it
# instead of starting a server of its own. The server is stopped when the
# shell exits if this shell started it; one that already ran in the prefix
# (a user's own wine programs, an outer script's) keeps running.

qvx_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$qvx_root/scripts/wine-environment"

wine_session_start() {
  # Where scripts/wine-server notes the server it starts: one file per
  # shell, so that a nested start, which finds the server running, notes
  # nothing and its stop ends nothing. Exported, so that a script started
  # from here that calls scripts/wine-server stop itself reads it too.
  QVX_WINE_SERVER_STATE=$(mktemp "${TMPDIR:-/tmp}/qvx-wine-server.XXXXXX")
  export QVX_WINE_SERVER_STATE
  trap '"$qvx_root/scripts/wine-server" stop --state "$QVX_WINE_SERVER_STATE"; rm -f "$QVX_WINE_SERVER_STATE"' EXIT
  "$qvx_root/scripts/wine-server" start --state "$QVX_WINE_SERVER_STATE"
  # Scripts started from here (scripts/soak) use this session, not one of
  # their own.
  export QVX_WINE_SESSION=$$
}

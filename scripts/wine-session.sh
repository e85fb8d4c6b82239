# Sourced by scripts/test-all, scripts/demo and the benchmarks: one
# persistent wineserver for the whole run, so every wine start reuses it
# instead of starting a server of its own. The server is stopped when the
# shell exits if this shell started it; one that already ran in the prefix
# (a user's own wine programs, an outer script's) keeps running.

qvx_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$qvx_root/scripts/wine-environment"

# Ends the server wine_session_start started, if it did; for a script that
# sets an EXIT trap of its own after starting the session.
wine_session_stop() {
  [ -n "${QVX_WINE_SERVER_STATE:-}" ] || return 0
  "$qvx_root/scripts/wine-server" stop --state "$QVX_WINE_SERVER_STATE"
  rm -f "$QVX_WINE_SERVER_STATE"
}

wine_session_start() {
  # Where scripts/wine-server notes the server it starts: one file per
  # shell, handed to it by name, so that a script started from here that
  # starts and stops a server of its own notes it elsewhere.
  QVX_WINE_SERVER_STATE=$(mktemp "${TMPDIR:-/tmp}/qvx-wine-server.XXXXXX")
  trap wine_session_stop EXIT
  "$qvx_root/scripts/wine-server" start --state "$QVX_WINE_SERVER_STATE"
  # Scripts started from here (scripts/soak) use this session, not one of
  # their own.
  export QVX_WINE_SESSION=$$
}

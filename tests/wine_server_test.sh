#!/bin/sh
# The scripts end only the wine server they started: a wine program that
# waits in the prefix on a server of its own (a user's) survives
# scripts/demo and the start and stop of scripts/wine-server that the win32
# ctest entries run, and still does its work afterwards; a server that
# scripts/wine-server did start, it does stop.
#
#   wine_server_test.sh REPO QVXHOST_EXE SCRATCH
#
# Everything runs in a prefix of its own under SCRATCH, so that the only
# servers this test ends are the ones it started there. Every wine program
# here writes to files, never to ctest's pipe: wine's services inherit the
# outputs of the program that starts them.
set -u

repo=${1:?usage: wine_server_test.sh REPO QVXHOST_EXE SCRATCH}
tool=${2:?usage: wine_server_test.sh REPO QVXHOST_EXE SCRATCH}
scratch=${3:?usage: wine_server_test.sh REPO QVXHOST_EXE SCRATCH}

export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset QVX_WINE_SERVER_STATE QVX_WINE_SESSION
rm -rf "$scratch"
mkdir -p "$WINEPREFIX" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The start time of process $1 (field 22 of its stat line), empty when it
# does not run or is a zombie.
alive_since() {
  [ -r "/proc/$1/stat" ] || return 0
  set -- $(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null)
  [ "$#" -ge 20 ] && [ "$1" != Z ] || return 0
  shift 19
  echo "$1"
}

# The user's side: the prefix set up and a persistent server of its own,
# started by this test and not by the scripts.
echo "--- a user's server and a qvxhost.exe waiting on a pipe"
wineboot -i </dev/null >"$scratch/wineboot.log" 2>&1 || {
  echo "FAIL: wineboot -i in $WINEPREFIX"
  exit 1
}
# The server wineboot started ends on its own a few seconds after it; then
# the user's server starts, and wineboot starts its services with every
# output on /dev/null.
wineserver -w </dev/null >/dev/null 2>&1
wineserver -p </dev/null >/dev/null 2>&1
wineboot </dev/null >>"$scratch/wineboot.log" 2>&1
mkfifo "$scratch/input" || exit 1
wine "$tool" split --delimiter , <"$scratch/input" >"$scratch/waiting.out" 2>"$scratch/waiting.err" &
waiting=$!
# Opening the pipe's writing end lets the program's redirection through;
# the program then waits for its input until the pipe is closed. Nothing
# started from here gets that end (3>&-): a wine process that kept it
# would keep the program waiting.
exec 3>"$scratch/input"

echo "--- scripts/wine-server start and stop, as the win32 ctest entries run them"
sh "$repo/scripts/wine-server" start --state "$scratch/ctest.started" >"$scratch/ctest.log" 2>&1 3>&- ||
  fail "scripts/wine-server start: $(cat "$scratch/ctest.log")"
[ ! -e "$scratch/ctest.started" ] || fail "start noted a server it did not start: $(cat "$scratch/ctest.started")"
sh "$repo/scripts/wine-server" stop --state "$scratch/ctest.started" >>"$scratch/ctest.log" 2>&1 3>&- ||
  fail "scripts/wine-server stop: $(cat "$scratch/ctest.log")"
[ -n "$(alive_since "$waiting")" ] || fail "the waiting program died with scripts/wine-server stop"

echo "--- scripts/demo"
if QVX_JOBS=1 "$repo/scripts/demo" >"$scratch/demo.out" 2>&1 3>&-; then
  grep -q 'a,b,c' "$scratch/demo.out" || fail "the demo printed no split of 'a,b,c': $(cat "$scratch/demo.out")"
else
  fail "scripts/demo failed: $(tail -n 20 "$scratch/demo.out")"
fi
[ -n "$(alive_since "$waiting")" ] || fail "the waiting program died with scripts/demo"

echo "--- the waiting program does its work"
# In a subshell: with the program gone, the write would end this shell.
(printf 'a,b,c' >&3) 2>/dev/null || fail "the waiting program no longer reads its input"
exec 3>&-
tries=0
while [ -n "$(alive_since "$waiting")" ] && [ "$tries" -lt 600 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ -n "$(alive_since "$waiting")" ]; then
  fail "the waiting program still waits 60 s after its input ended"
  kill "$waiting"
fi
status=0
wait "$waiting" || status=$?
[ "$status" -eq 0 ] || fail "the waiting program exited with $status: $(cat "$scratch/waiting.err")"
printf 'a\nb\nc\n' >"$scratch/want"
cmp -s "$scratch/want" "$scratch/waiting.out" || fail "the waiting program printed: $(od -c "$scratch/waiting.out")"

# The test's own server, ended by the test that started it.
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1

echo "--- a server scripts/wine-server starts, it stops"
sh "$repo/scripts/wine-server" start --state "$scratch/own.started" >"$scratch/own.log" 2>&1 ||
  fail "scripts/wine-server start in a prefix without a server: $(cat "$scratch/own.log")"
if [ -s "$scratch/own.started" ]; then
  read -r pid ticks rest <"$scratch/own.started"
  [ "$(alive_since "$pid")" = "$ticks" ] || fail "the noted server $pid does not run"
  sh "$repo/scripts/wine-server" stop --state "$scratch/own.started" >>"$scratch/own.log" 2>&1
  [ -z "$(alive_since "$pid")" ] || {
    fail "scripts/wine-server stop left its server $pid running"
    wineserver -k </dev/null >/dev/null 2>&1
  }
  [ ! -e "$scratch/own.started" ] || fail "stop left its note behind"
else
  fail "start noted no server in a prefix that had none"
  wineserver -k </dev/null >/dev/null 2>&1
fi

echo "--- a session ends its server after a script in it started and stopped another"
# An outer session in a prefix of its own, as scripts/test-all holds one; a
# script it runs starts and stops a server in another prefix, as the page
# check does. The outer session's server still ends with the session.
outer=$scratch/outer-prefix inner=$scratch/inner-prefix
mkdir -p "$outer" "$inner"
WINEPREFIX=$outer bash -c '
  . "$1/scripts/wine-session.sh"
  wine_session_start >/dev/null 2>&1 || exit 3
  cat "$QVX_WINE_SERVER_STATE" >"$2/outer.started"
  WINEPREFIX=$3 sh "$1/scripts/wine-server" start >/dev/null 2>&1
  WINEPREFIX=$3 sh "$1/scripts/wine-server" stop >/dev/null 2>&1
' sh "$repo" "$scratch" "$inner" 3>&- || fail "the outer session did not start"
if [ -s "$scratch/outer.started" ]; then
  read -r pid ticks rest <"$scratch/outer.started"
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -n "$(alive_since "$pid")" ] || break
    sleep 0.2
  done
  [ -z "$(alive_since "$pid")" ] || {
    fail "the outer session left its server $pid running after the nested start and stop"
    WINEPREFIX=$outer wineserver -k </dev/null >/dev/null 2>&1
  }
else
  fail "the outer session noted no server"
fi
WINEPREFIX=$inner wineserver -k </dev/null >/dev/null 2>&1

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the scripts ended only the servers they started"

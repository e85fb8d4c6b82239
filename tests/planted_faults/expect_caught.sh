#!/bin/sh
# Runs a suite against a plug-in with a fault planted in it, and passes
# only when the suite fails with the check that names the fault.
#
#   expect_caught.sh PLUGIN MESSAGE... -- COMMAND...
#
# PLUGIN is the faulty plug-in that the host simulator loads (through
# QVX_PLUGIN); each MESSAGE an extended regular expression that some line
# of the suite's output must match; COMMAND the suite and its arguments (on
# win32 with the emulator in front). A run killed by a signal gets the line
# "killed by SIGNAME" after its output, since a read of a guard page ends a
# Linux process without a word.
set -u
usage() {
  echo "usage: expect_caught.sh PLUGIN MESSAGE... -- COMMAND..." >&2
  exit 2
}
[ $# -ge 4 ] || usage
plugin=$1
shift
messages=$(mktemp "${TMPDIR:-/tmp}/planted_fault_messages.XXXXXX") || exit 2
output=$(mktemp "${TMPDIR:-/tmp}/planted_fault_output.XXXXXX") || exit 2
trap 'rm -f "$messages" "$output"' EXIT
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  printf '%s\n' "$1" >>"$messages"
  shift
done
[ $# -ge 2 ] && [ -s "$messages" ] || usage
shift

QVX_PLUGIN=$plugin "$@" >"$output" 2>&1
status=$?
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  echo "killed by SIG$(kill -l $((status - 128)))" >>"$output"
fi

if [ "$status" -eq 0 ]; then
  tail -n 30 "$output"
  echo "planted fault: NOT CAUGHT: the suite passed against $plugin"
  exit 1
fi
missing=no
while IFS= read -r message; do
  if grep -Eq -- "$message" "$output"; then
    echo "planted fault: the check /$message/ fired:"
    grep -E -m 2 -- "$message" "$output" | cut -c 1-300
  else
    echo "planted fault: no line matches /$message/"
    missing=yes
  fi
done <"$messages"
if [ "$missing" = yes ]; then
  tail -n 60 "$output"
  echo "planted fault: NOT CAUGHT: the suite failed (exit $status), but not with every message above"
  exit 1
fi
echo "planted fault: caught (the suite's exit $status)"

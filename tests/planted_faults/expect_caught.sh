#!/bin/sh
# Runs a suite against a plug-in with a fault planted in it, and passes
# only when the suite fails with the check that names the fault.
#
#   expect_caught.sh MESSAGE PLUGIN COMMAND...
#
# MESSAGE is an extended regular expression that the suite's output must
# match, PLUGIN the faulty plug-in that the host simulator loads (through
# QVX_PLUGIN), COMMAND the suite and its arguments (on win32 with the
# emulator in front). A run killed by a signal gets the line "killed by
# SIGNAME" after its output, since a read of a guard page ends a Linux
# process without a word.
set -u
[ $# -ge 3 ] || {
  echo "usage: expect_caught.sh MESSAGE PLUGIN COMMAND..." >&2
  exit 2
}
message=$1
plugin=$2
shift 2

output=$(mktemp "${TMPDIR:-/tmp}/planted_fault.XXXXXX") || exit 2
trap 'rm -f "$output"' EXIT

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
if ! grep -Eq -- "$message" "$output"; then
  tail -n 60 "$output"
  echo "planted fault: NOT CAUGHT: the suite failed (exit $status), but no line matches /$message/"
  exit 1
fi
echo "planted fault: caught by the check /$message/ (the suite's exit $status):"
grep -E -m 3 -- "$message" "$output" | cut -c 1-300

#!/bin/sh
# The benchmark's reports read every row against the bounds of its own
# process: scripts/bench_report.py against the read_bound and
# one_pass_bound of the process ("process N") that timed the row, and
# scripts/bench_compare_report.py against the bound columns of the row's
# line; a process without bounds shows none. The rows are made up, with
# each process's bounds at a speed of its own, so that dividing by another
# process's bounds shows.
#
#   bench_reports_test.sh REPO SCRATCH
set -u

repo=${1:?usage: bench_reports_test.sh REPO SCRATCH}
scratch=${2:?usage: bench_reports_test.sh REPO SCRATCH}
rm -rf "$scratch"
mkdir -p "$scratch" || exit 1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect FILE TEXT WHAT: FILE holds the line TEXT (fixed string).
expect() {
  grep -qF -- "$2" "$1" || fail "$3: no line with '$2' in $1"
}

tab=$(printf '\t')
row() { # WORKLOAD METHOD WARM_MICROSECONDS, on a 1000-byte text
  echo "row${tab}$1${tab}large${tab}$2${tab}1000${tab}$3e-6${tab}$3e-6${tab}ok"
}

# One target, two processes: the first's bounds twice as fast as the
# second's. plugin (first process) is at half its one-pass bound's speed
# and a quarter of its read bound's; plugin_avx2 (second process) at the
# same share of its own bounds, though its time is that of plugin.
{
  echo "process${tab}1"
  echo "# split_harness: a comment line"
  row text plugin 4
  row text read_bound 1
  row text one_pass_bound 2
  echo "process${tab}2"
  row text plugin_avx2 8
  row text read_bound 2
  row text one_pass_bound 4
} >"$scratch/linux-x64.tsv"
python3 "$repo/scripts/bench_report.py" "$scratch/tables.md" "$scratch/linux-x64.tsv" \
  >"$scratch/report.out" 2>&1 || fail "bench_report.py exited with $?"
expect "$scratch/tables.md" "| text | 0.50 / 0.25 | 0.50 / 0.25 |" \
  "each row against its own process's bounds"
# The bound rows themselves are the first process's (MB/s: read_bound,
# one_pass_bound, plugin, plugin_avx2).
expect "$scratch/tables.md" "| text | 1000 | 500 | 250 | 125 |" "the bounds' own figures"

# A compare: REF's and the new build's lines, each with the bounds of its
# process; REF's scan row from REF's own harness, without bounds ("-"), and
# an older line of ten columns.
line() { # ARM TURN METHOD WARM READ ONE_PASS, in microseconds
  bound() { if [ "$1" = - ]; then echo -; else echo "$1e-6"; fi; }
  printf '%s\t%s\trow\ttext\tlarge\t%s\t1000\t%se-6\t%se-6\tok\t%s\t%s\n' "$1" "$2" "$3" "$4" \
    "$4" "$(bound "$5")" "$(bound "$6")"
}
{
  for turn in 1 2 3; do
    line ref "$turn" plugin 4 1 2
    line ref2 "$turn" plugin 4 1 2
    line new "$turn" plugin 2 1 1
    line ref "$turn" scan_only_avx2 4 - -
    line new "$turn" scan_only_avx2 4 2 8
  done
  printf 'ref\t1\trow\ttext\tlarge\told_row\t1000\t1e-6\t1e-6\tok\n'
  printf 'new\t1\trow\ttext\tlarge\told_row\t1000\t1e-6\t1e-6\tok\n'
} >"$scratch/compare-linux-x64.tsv"
mkdir -p "$scratch/compare"
mv "$scratch/compare-linux-x64.tsv" "$scratch/compare/linux-x64.tsv"
python3 "$repo/scripts/bench_compare_report.py" --new NEW "$scratch/compare.md" REF "about" \
  "$scratch/compare/linux-x64.tsv" >"$scratch/compare.out" 2>&1 ||
  fail "bench_compare_report.py exited with $?"
expect "$scratch/compare.md" "| workload | row | REF | new | new/REF | A/A | p | verdict | REF of 1-pass | new of 1-pass | REF of read | new of read |" \
  "the warm table's bound columns"
expect "$scratch/compare.md" "| text | plugin | 250 | 500 | 2.00 | 1.00 | 0.100 | within the noise | 0.50 | 0.50 | 0.25 | 0.50 |" \
  "each side against the bounds of its own processes"
expect "$scratch/compare.md" "| text | scan_only_avx2 | 250 | 250 | 1.00 | - | 1.000 | within the noise | - | 2.00 | - | 0.50 |" \
  "a side whose processes timed no bounds"
expect "$scratch/compare.md" "| text | old_row | 1000 | 1000 | 1.00 | - | 1.000 | within the noise | - | - | - | - |" \
  "lines of ten columns"

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "the reports read every row against its own process's bounds"

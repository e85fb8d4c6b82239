#!/usr/bin/env bash
# Shows that check_page_commands.sh catches what it is there to catch: it
# runs the check on a copy of the pages, first as they are, then with one
# fault planted at a time (an option a command refuses, in a code block
# and in an inline command; a block without a language tag; a preset that
# does not exist), each of which must fail with its message.
#
#   check_page_commands_test.sh CHECK_PAGE_COMMANDS_SH ROOT SCRATCH_DIR
#
# ROOT is the source tree, built for linux-x64.
set -u
check=${1:?usage: check_page_commands_test.sh CHECK_PAGE_COMMANDS_SH ROOT SCRATCH_DIR}
root=${2:?usage: check_page_commands_test.sh CHECK_PAGE_COMMANDS_SH ROOT SCRATCH_DIR}
scratch=${3:?usage: check_page_commands_test.sh CHECK_PAGE_COMMANDS_SH ROOT SCRATCH_DIR}
failures=0

mkdir -p "$scratch" || exit 2
pages=$scratch/pages

copy_pages() {
  rm -rf "$pages"
  mkdir -p "$pages/docs"
  cp "$root/README.md" "$pages/"
  cp "$root"/docs/*.md "$pages/docs/"
}

# line_of PAGE TEXT: the first line of the page that holds TEXT.
line_of() {
  grep -n -F -e "$2" "$pages/$1" | head -n 1 | cut -d: -f1
}

# expect CASE STATUS MESSAGE PRESET PAGE:LINE...: the check's exit status on
# those lines of the copy, and a line of its output that holds MESSAGE.
expect() {
  local name=$1 expected=$2 message=$3 preset=$4 only=() item
  shift 4
  for item in "$@"; do
    only+=(--only "$item")
  done
  bash "$check" --pages "$pages" "${only[@]}" "$root" "$preset" "$scratch/check" \
    >"$scratch/out" 2>&1
  local status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL: $name: exit status $status, expected $expected; it printed:"
    sed 's/^/    /' "$scratch/out"
    failures=$((failures + 1))
  elif ! grep -F -q -e "$message" "$scratch/out"; then
    echo "FAIL: $name: no line with '$message'; it printed:"
    sed 's/^/    /' "$scratch/out"
    failures=$((failures + 1))
  fi
}

# Each fault: PAGE @ the text of the line to change @ what it becomes (\n
# breaks the line) @ the message the check must give (LINE stands for the
# line's number).
faults=$(
  cat <<'EOF'
README.md@`scripts/soak --minutes N@`scripts/soak --minuts N@README.md:LINE: soak accepts no --minuts
README.md@`scripts/soak --minutes N [--threads T]@`scripts/soak --minutes N\n  [--thread T]@README.md:LINE: soak accepts no --thread
README.md@`scripts/bench [--target win32]@`scripts/bench [--targets win32]@README.md:LINE: bench accepts no --targets
README.md@`scripts/test-all linux-x64 win32`@`scripts/test-all linux-x64 win64`@README.md:LINE: scripts/test-all has no preset win64
docs/API.md@(`qvxhost --plugin FILE split ...`)@(`qvxhost --plugn FILE split ...`)@docs/API.md:LINE: qvxhost accepts no --plugn
docs/API.md@`split [--delimiter D] [--file F@`split [--delimitr D] [--file F@docs/API.md:LINE: qvxhost split accepts no --delimitr
docs/PERFORMANCE.md@time dist/linux-x64/qvxhost split -c -q -f words.txt@time dist/linux-x64/qvxhost split -c -q --fiel words.txt@FAIL docs/PERFORMANCE.md:LINE: exit status 2
docs/PERFORMANCE.md@--method scan_only_avx2 --method scan_only_sse2@--method scan_only_avx2 --methods scan_only_sse2@FAIL docs/PERFORMANCE.md:PREV: exit status 2
docs/RELIABILITY.md@build/linux-x64/tests/alloc_failure_test | grep@build/linux-x64/tests/alloc_failure_test --gtest_filtr=x | grep@FAIL docs/RELIABILITY.md:LINE: exit status 1
README.md@   ```text@   ```@README.md:LINE: a code block without a language tag
EOF
)

# The unchanged lines pass.
copy_pages
clean=()
while IFS='@' read -r page text _ _; do
  line=$(line_of "$page" "$text")
  [ -n "$line" ] || { echo "FAIL: no line of $page holds '$text'"; failures=$((failures + 1)); continue; }
  clean+=("$page:$line")
done <<<"$faults"
expect "the pages as they are" 0 "every command the pages show" linux-x64 "${clean[@]}"

while IFS='@' read -r page text planted message; do
  copy_pages
  line=$(line_of "$page" "$text")
  [ -n "$line" ] || continue
  # The line as planted: the only change to the copy.
  awk -v n="$line" -v from="$text" -v to="$planted" '
    NR == n { i = index($0, from); $0 = substr($0, 1, i - 1) to substr($0, i + length(from)) }
    { print }' "$pages/$page" >"$scratch/planted" && mv "$scratch/planted" "$pages/$page"
  # A command continued over lines is reported at its first line.
  first=$line
  while [ "$first" -gt 1 ] && sed -n "$((first - 1))p" "$pages/$page" | grep -q '\\$'; do
    first=$((first - 1))
  done
  message=${message//LINE/$line}
  message=${message//PREV/$first}
  expect "$page:$line: $planted" 1 "$message" linux-x64 "$page:$line"
done <<<"$faults"

if [ "$failures" -ne 0 ]; then
  echo "check_page_commands_test: $failures failure(s)"
  exit 1
fi
echo "check_page_commands_test: every planted fault was caught"

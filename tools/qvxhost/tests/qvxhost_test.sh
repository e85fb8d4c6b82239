#!/bin/sh
# Runs qvxhost the way a user does and checks what it prints and how it
# exits. One group of cases per ctest entry:
#
#   qvxhost_test.sh GROUP tool=QVXHOST scratch=DIR [emulator=WINE] [NAME=VALUE...]
#
# GROUP is inspect, faults, split, join, usage or bench. The other NAME=VALUE
# words name the files a group uses: plugin= (the built plug-in), readme=,
# api= (docs/API.md, whose exit-code table must be the one --help prints),
# archive= (a static library), fault_crash= fault_hang= fault_no_entry=
# fault_malformed= (the faulty plug-ins), pointer_bytes= (4 or 8), version=
# (the version with its pre-release tag, 1.1.0-dev), build_version= (the
# header the build wrote its full version to: with the commit where the
# build had git, without it where it had none), version_numbers= (the
# numbers alone, 1.1.0) and system= (CMake's system name: Windows, Linux).
# Under wine every case is one wine start, so each case checks as much as
# it can from one run.
set -u

group=${1:?usage: qvxhost_test.sh GROUP tool=PATH scratch=DIR [NAME=VALUE...]}
shift
tool= scratch= emulator= plugin= readme= api= archive= pointer_bytes= version= build_version= version_numbers= system=
fault_crash= fault_hang= fault_no_entry= fault_malformed=
for word in "$@"; do
  case $word in
    tool=* | scratch=* | emulator=* | plugin=* | readme=* | api=* | archive=* | pointer_bytes=* | \
      version=* | build_version=* | version_numbers=* | system=* | fault_crash=* | fault_hang=* | fault_no_entry=* | fault_malformed=*)
      eval "${word%%=*}=\${word#*=}"
      ;;
    *)
      echo "qvxhost_test: unknown argument $word" >&2
      exit 2
      ;;
  esac
done
[ -n "$tool" ] && [ -n "$scratch" ] || { echo "qvxhost_test: tool= and scratch= are needed" >&2; exit 2; }
mkdir -p "$scratch" || exit 2
# The full version this build knows: "1.1.0-dev+0123456789ab" from a git
# checkout, "1.1.0-dev" alone from a tree without git.
full_version=$version
if [ -n "$build_version" ]; then
  full_version=$(sed -n 's/^#define QVX_FULL_VERSION "\(.*\)"$/\1/p' "$build_version")
  [ -n "$full_version" ] || { echo "qvxhost_test: no QVX_FULL_VERSION in $build_version" >&2; exit 2; }
fi
out=$scratch/$group.out
err=$scratch/$group.err
failures=0
case_name=

fail() {
  echo "FAIL: $case_name: $*"
  failures=$((failures + 1))
}

# run [ARG...]: runs qvxhost with stdin from /dev/null; its exit code lands
# in $code, its output in $out and $err.
run() {
  run_with_input '' "$@"
}

# run_with_input PRINTF_FORMAT [ARG...]: the same with stdin from printf.
run_with_input() {
  input=$1
  shift
  echo "--- $case_name: qvxhost $*"
  # shellcheck disable=SC2086 # the emulator may be empty
  printf "$input" | $emulator "$tool" "$@" >"$out" 2>"$err"
  code=$?
}

expect_code() {
  if [ "$code" -ne "$1" ]; then
    fail "exit code $code, expected $1; stderr:"
    sed 's/^/    /' "$err"
  fi
}

# expect_stdout PRINTF_FORMAT: stdout is exactly these bytes.
expect_stdout() {
  printf "$1" >"$scratch/$group.want"
  if ! cmp -s "$scratch/$group.want" "$out"; then
    fail "stdout differs; expected | got:"
    od -c "$scratch/$group.want" | sed 's/^/    want /'
    od -c "$out" | sed 's/^/    got  /'
  fi
}

# expect_stdout_has TEXT...: stdout has a line containing each TEXT.
expect_stdout_has() {
  for text in "$@"; do
    grep -F -q -e "$text" "$out" || fail "stdout lacks '$text'"
  done
}

expect_stderr_has() {
  for text in "$@"; do
    grep -F -q -e "$text" "$err" || fail "stderr lacks '$text'; it was: $(cat "$err")"
  done
}

expect_stderr_matches() {
  grep -E -q -e "$1" "$err" || fail "stderr does not match /$1/; it was: $(cat "$err")"
}

expect_no_stderr() {
  [ ! -s "$err" ] || fail "unexpected stderr: $(cat "$err")"
}

# The SplitQVX data block on this target: 24 bytes with 4-byte words, 40
# with 8-byte ones (pointer-word based offsets).
# Method records are 4 words from host 5.9 on, 3 words before.
if [ "$pointer_bytes" = 8 ]; then
  data_size=40 count_offset=32 text_offset=8
  records_4="32-byte (4 words)" records_3="24-byte (3 words)"
else
  data_size=24 count_offset=16 text_offset=4
  records_4="16-byte (4 words)" records_3="12-byte (3 words)"
fi
if [ "$system" = Windows ]; then
  plugin_name=QVXSplitPlugin.dll
else
  plugin_name=QVXSplitPlugin.so
fi

group_inspect() {
  case_name="inspect the plug-in beside the tool"
  run inspect
  expect_code 0
  expect_no_stderr
  expect_stdout_has "plug-in: " "QVXSplitPlugin" "interface version: 9" \
    "host: version 2019: reads $records_4 method records" \
    "class SplitQVX" "data size: $data_size bytes" "method records: $records_4" \
    "    Close" "    Clear" "    Item(index as integer) as string" \
    "    Split(searchin as string) as boolean" \
    "    Split(searchin as string, searchfor as string) as boolean" \
    "Count as Integer at offset $count_offset, standard accessors" \
    "SearchInString as String at offset $text_offset, standard accessors" \
    "destructor: the function of method Close" \
    "function StringArrayJoinQVX(stringArray() as string) as string" \
    "function StringArrayJoinWithDelimiterQVX(stringArray() as string, delimiter as string) as string" \
    "checks: passed"
  if [ "$system" = Windows ]; then
    # Read back through the Windows API: the version resource the build wrote.
    expect_stdout_has "version resource: QVXSplitPlugin $version_numbers.0 (QVXSplitPlugin.dll, $full_version)"
  else
    grep -q "^version resource" "$out" && fail "a version resource outside Windows"
  fi

  case_name="inspect for a host older than 5.9"
  run inspect --host-version 5.8 "$plugin"
  expect_code 0
  expect_stdout_has "host: version 5.8: reads $records_3 method records" \
    "method records: $records_3" "methods (5):" \
    "    Split(searchin as string, searchfor as string) as boolean" "checks: passed"
}

group_faults() {
  # A copy of qvxhost with no plug-in beside it, as in an unpacked archive
  # whose plug-in was removed: it must not find the build's.
  case_name="no plug-in beside qvxhost"
  rm -rf "$scratch/lonely" && mkdir -p "$scratch/lonely" && cp "$tool" "$scratch/lonely/"
  lonely_tool=$scratch/lonely/$(basename "$tool")
  tool_saved=$tool
  tool=$lonely_tool
  run split a
  expect_code 4
  expect_stderr_has "no plug-in found: there is no $plugin_name beside qvxhost (in " \
    "lonely" "name one with --plugin FILE"

  case_name="the plug-in beside a copy of qvxhost is the one it loads"
  cp "$plugin" "$scratch/lonely/$plugin_name"
  run inspect
  expect_code 0
  expect_stdout_has "lonely" "checks: passed"
  grep "^plug-in: " "$out" | grep -q lonely || fail "loaded $(grep '^plug-in: ' "$out")"
  tool=$tool_saved


  case_name="a text file is not a plug-in"
  run inspect "$readme"
  expect_code 4
  expect_stderr_has "not a plug-in: $readme: it is a text file, not a shared library"
  [ ! -s "$out" ] || fail "printed a report for a text file"

  case_name="a static library is not a plug-in"
  run inspect "$archive"
  expect_code 4
  expect_stderr_has "it is a static library (an ar archive), not a shared library"

  case_name="an executable is not a plug-in"
  run inspect "$tool"
  expect_code 4
  # Linux refuses to load an executable; Windows loads it and finds no entry.
  expect_stderr_matches "cannot load .*qvxhost|not a plug-in: .*qvxhost.* exports no REALPluginMain"

  case_name="a missing plug-in file"
  run split --plugin "$scratch/no-such-plugin" a
  expect_code 4
  expect_stderr_has "plug-in not found: $scratch/no-such-plugin does not exist"

  case_name="a library without REALPluginMain"
  run inspect "$fault_no_entry"
  expect_code 4
  expect_stderr_has "exports no REALPluginMain"

  case_name="malformed records are each named"
  run inspect "$fault_malformed"
  expect_code 4
  expect_stderr_has "is malformed: "
  expect_stdout_has "class Broken" "word 0 (version) is 8, expected 9" \
    "declaration \"Item(Index as integer) as string\" does not parse" \
    "\"Close\" repeats \"Close\"" "Broken.Flag is registered twice" \
    "Broken.Size field at 16 (4 bytes) lies outside the 8-byte data" \
    "Broken.Name has type \"Text\"" \
    "declaration \"Total(values() as integer) as integer\" does not parse" \
    "function (an unreadable record, see the checks)"

  case_name="a plug-in that crashes in its entry"
  run inspect "$fault_crash"
  expect_code 4
  expect_stderr_has "crashed (" "while running REALPluginMain of "

  case_name="a plug-in whose entry never returns"
  run inspect --timeout 1 "$fault_hang"
  expect_code 4
  expect_stderr_has "REALPluginMain of " "did not finish within 1 s"
}

group_split() {
  case_name="split at a comma"
  run split --delimiter , 'a,b,c'
  expect_code 0
  expect_no_stderr
  expect_stdout 'a\nb\nc\n'

  case_name="one-argument split of stdin, at spaces"
  run_with_input 'to be  or' split
  expect_code 0
  expect_stdout 'to\nbe\n\nor\n'

  case_name="TEXT - is stdin, as in other Unix tools"
  run_with_input 'x,y' split --delimiter , -
  expect_code 0
  expect_stdout 'x\ny\n'

  case_name="--file - is stdin"
  run_with_input 'p,-,q' split --delimiter , --file -
  expect_code 0
  expect_stdout 'p\n-\nq\n'

  case_name="empty items are empty lines"
  run split --delimiter , ',a,,b,'
  expect_code 0
  expect_stdout '\na\n\nb\n\n'

  case_name="count of a split with overlapping candidates"
  run split --count --delimiter aa aaaa
  expect_code 0
  expect_stdout '3\n'

  case_name="JSON with encodings"
  run split --json --show-encoding --encoding ascii --delimiter , 'x,,"y'
  expect_code 0
  expect_stdout '{\n  "count": 3,\n  "encoding": 1536,\n  "encodingName": "US-ASCII",\n  "items": [\n    {"text": "x", "encoding": 1536},\n    {"text": "", "encoding": null},\n    {"text": "\\"y", "encoding": 1536}\n  ]\n}\n'

  case_name="a file split at an escaped CRLF"
  printf 'one\r\ntwo\r\n' >"$scratch/crlf.txt"
  run split --delimiter '\r\n' --show-encoding --file "$scratch/crlf.txt"
  expect_code 0
  expect_stdout 'UTF-8\tone\nUTF-8\ttwo\nnil\t\n'

  # --file reads whatever reads: a regular file by its size, anything else
  # (a device, a pipe, a terminal) to its end.
  case_name="--file of a device: /dev/null is the empty text"
  run split --count --delimiter , --file /dev/null
  expect_code 0
  expect_no_stderr
  expect_stdout '0\n'

  case_name="--file of a named pipe, read to its end across read chunks"
  rm -f "$scratch/fifo"
  mkfifo "$scratch/fifo"
  # 3 MB: three of the tool's 1 MiB read chunks, the last one part full.
  yes 'a,' | head -c 3000000 >"$scratch/fifo" &
  writer=$!
  run split --count --delimiter , --file "$scratch/fifo"
  kill "$writer" 2>/dev/null
  expect_code 0
  expect_no_stderr
  expect_stdout '1000001\n'

  case_name="join of the lines of a named pipe"
  printf 'x\ny\r\nz' >"$scratch/fifo" &
  writer=$!
  run join --delimiter , --file "$scratch/fifo"
  kill "$writer" 2>/dev/null
  expect_code 0
  expect_stdout 'x,y,z\n'

  if [ "$system" = Windows ]; then
    case_name="--file NUL, the Windows null device"
    run split --count --file NUL
    expect_code 0
    expect_stdout '0\n'
    # Under wine the server opens the files a program names, so
    # /dev/stdin and /dev/fd/N are the server's own, not the program's;
    # Windows has no such files.
    echo "--- skipped on Windows: --file /dev/stdin and /dev/fd/N (no such files there)"
  else
    case_name="--file /dev/stdin from a pipe"
    run_with_input 'p,q' split --delimiter , --file /dev/stdin
    expect_code 0
    expect_stdout 'p\nq\n'

    case_name="--file /dev/fd/N, as a shell's <(command) hands it over"
    echo "--- $case_name: qvxhost split --delimiter , --file /dev/fd/3 3<pipe"
    printf 'u,v' | $emulator "$tool" split --delimiter , --file /dev/fd/3 3<&0 </dev/null >"$out" 2>"$err"
    code=$?
    expect_code 0
    expect_stdout 'u\nv\n'

    # A terminal through script(1), which gives the tool one: a line, then
    # the end of input (^D); the terminal echoes the line before the count.
    case_name="--file /dev/tty, a terminal read until the end of input"
    if command -v script >/dev/null 2>&1; then
      echo "--- $case_name: qvxhost split --count --delimiter , --file /dev/tty"
      printf 'a,b,c\n\004' | script -q -e -c "'$tool' split --count --delimiter , --file /dev/tty" /dev/null \
        >"$out" 2>"$err"
      code=$?
      expect_code 0
      [ "$(tr -d '\r' <"$out" | tail -n 1)" = 3 ] || fail "the count is not the last line: $(od -c "$out")"
    else
      echo "--- skipped: $case_name (no script(1) to give the tool a terminal)"
    fi
  fi

  case_name="--file of a folder"
  run split --file "$scratch"
  expect_code 3
  expect_stderr_has "input file $scratch is a folder"
  [ ! -s "$out" ] || fail "printed something for a folder"

  case_name="the empty delimiter is nil: one item per byte"
  run split --delimiter '' abc
  expect_code 0
  expect_stdout 'a\nb\nc\n'

  case_name="a text equal to the delimiter is one item"
  run split --json --delimiter , ,
  expect_code 0
  expect_stdout '{\n  "count": 1,\n  "encoding": 134217984,\n  "encodingName": "UTF-8",\n  "items": [\n    ","\n  ]\n}\n'

  # JSON holds Unicode text: a byte outside UTF-8 is written as the code
  # point of its value; --base64 gives every byte back, \n inside an item too.
  # The bytes come through stdin: Windows passes arguments through a code
  # page, which has no say over stdin.
  case_name="a byte outside UTF-8 in JSON"
  run_with_input 'caf\351,b' split --json --delimiter ,
  expect_code 0
  expect_stdout_has '    "caf\u00e9",'

  case_name="items in base64, one a line"
  run_with_input 'caf\351,,a\nb' split --base64 -d ,
  expect_code 0
  expect_stdout 'Y2Fm6Q==\n\nYQpi\n'

  case_name="items in base64 in JSON, with their encodings"
  run_with_input '\377\376,xyz' split --json --base64 --show-encoding -d ,
  expect_code 0
  expect_stdout '{\n  "count": 2,\n  "encoding": 134217984,\n  "encodingName": "UTF-8",\n  "base64": true,\n  "items": [\n    {"base64": "//4=", "encoding": 134217984},\n    {"base64": "eHl6", "encoding": 134217984}\n  ]\n}\n'
}

group_join() {
  case_name="join with a comma"
  run join --delimiter , a b c
  expect_code 0
  expect_no_stderr
  expect_stdout 'a,b,c\n'

  case_name="all-empty items join to the empty text"
  run join --json --delimiter , '' ''
  expect_code 0
  expect_stdout '{\n  "text": "",\n  "length": 0,\n  "nil": true\n}\n'

  case_name="one-argument join of stdin lines, at spaces"
  run_with_input 'split\nand\r\n\njoin\n' join --show-encoding
  expect_code 0
  expect_stdout 'UTF-8\tsplit and  join\n'

  case_name="join of the lines of --file -, which is stdin"
  run_with_input 'a\n-\nb\n' join --delimiter , --file -
  expect_code 0
  expect_stdout 'a,-,b\n'

  case_name="an ITEM - is the item itself"
  run join --delimiter , a - b
  expect_code 0
  expect_stdout 'a,-,b\n'

  case_name="a join in base64, in JSON"
  run join --json --base64 -d '\xff' a b
  expect_code 0
  expect_stdout '{\n  "base64": "Yf9i",\n  "length": 3,\n  "nil": false\n}\n'

  case_name="length of a join with a two-byte delimiter"
  run join --count --delimiter ', ' ab '' cd
  expect_code 0
  expect_stdout '8\n'
}

# usage_case CODE STREAM TEXT ARG...: qvxhost ARG... exits with CODE and
# prints TEXT on STREAM (stdout or stderr), the other stream empty; a row of
# the table below.
usage_case() {
  want_code=$1 stream=$2 text=$3
  shift 3
  case_name="qvxhost $*"
  run "$@"
  expect_code "$want_code"
  if [ "$stream" = stdout ]; then
    expect_stdout_has "$text"
    expect_no_stderr
  else
    expect_stderr_has "$text"
    [ ! -s "$out" ] || fail "printed on stdout: $(head -c 200 "$out")"
  fi
}

group_usage() {
  # The command line as getopt tools read it: exit 0 for help and the
  # version, 2 for a usage error; -h/-V/-d/-f/-c/-q; the last value of an
  # option wins; host options also before the command; --help anywhere
  # before -- asks for help.
  # The version word ends where the build's does: no commit is claimed by
  # a build that had none to know.
  usage_case 0 stdout "qvxhost $full_version (QVXSplitPlugin $full_version, " --version
  usage_case 0 stdout "qvxhost $full_version (QVXSplitPlugin $full_version, " -V
  usage_case 0 stdout "Usage: qvxhost [HOST OPTIONS] COMMAND" -h
  usage_case 0 stdout "Usage: qvxhost [HOST OPTIONS] COMMAND" --help
  usage_case 0 stdout "  4  plug-in error" help
  usage_case 0 stdout "Usage: qvxhost split" split --help
  usage_case 0 stdout "Usage: qvxhost split" split -h
  usage_case 0 stdout "Usage: qvxhost split" --help split
  usage_case 0 stdout "Usage: qvxhost join" join a b --help
  usage_case 0 stdout "Usage: qvxhost split" split --bogus --help
  # An option's value is the next word, whatever it looks like.
  usage_case 0 stdout "one" split --delimiter --help 'one--helptwo'
  usage_case 0 stdout "Usage: qvxhost [HOST OPTIONS] COMMAND" --bogus --help
  usage_case 0 stdout "Usage: qvxhost [HOST OPTIONS] COMMAND" frobnicate --help
  usage_case 0 stdout "--timeout S" inspect --help
  usage_case 0 stdout "--size MIB" bench -h
  usage_case 2 stderr "no command given"
  usage_case 2 stderr "no help on 'frob': there is no such command" help frob
  usage_case 2 stderr "unknown command 'frobnicate'" frobnicate
  usage_case 2 stderr "unknown option --bogus for split (see qvxhost split --help)" split --bogus a
  usage_case 2 stderr "unknown option -z for split (see qvxhost split --help)" split -z a
  usage_case 2 stderr "unknown option --bogus (see qvxhost --help)" --bogus split a
  usage_case 2 stderr "--delimiter needs a value" join --delimiter
  usage_case 2 stderr "-d needs a value" split -d
  usage_case 2 stderr "--plugin needs a value (see qvxhost --help)" --plugin
  usage_case 2 stderr "--count takes no value" split --count=3 a
  usage_case 2 stderr "split takes one TEXT" split a b
  usage_case 2 stderr "--runs needs a whole number, not '2.5'" bench --runs 2.5
  usage_case 2 stderr "--size must lie between 0.001 and 1024, not 5000" bench --size 5000
  usage_case 2 stderr "--size needs a number, not 'big'" bench --size 1 --size big
  usage_case 2 stderr "--timeout must lie between 0 and 86400, not -1" --timeout -1 split a
  usage_case 2 stderr "--delimiter ends in a lone \\ (write \\\\ for a backslash)" split -d 'a\' a
  usage_case 2 stderr "unknown escape \\q in --delimiter" split -d '\q' a
  usage_case 2 stderr "\\x in --delimiter needs two hex digits" split -d '\x4' a
  usage_case 2 stderr "--encoding takes utf-8, ascii or a number" split --encoding klingon a
  usage_case 0 stdout "a" split -d, 'a,b'
  usage_case 0 stdout "b;c" split -d ';' -d , 'a,b;c'
  usage_case 0 stdout "3" split -cq -d: 'x:y:z'
  usage_case 0 stdout "3" split --count --delimiter=, 'x,y,z'
  usage_case 0 stdout "-x" split -d , -- '-x,b'
  usage_case 0 stdout "--help" split -d , -- --help
  usage_case 0 stdout "-d" split -d , -- -d
  usage_case 0 stdout "checks: passed" --plugin "$plugin" inspect
  usage_case 0 stdout "host: version 5.8" --host-version 5.8 inspect --host-version 5.8
  usage_case 0 stdout "host: version 5.8" --host-version 2019 inspect --host-version 5.8
  usage_case 0 stdout "host: version 2019" --host-version 5.8 inspect --host-version 2019
  usage_case 4 stderr "plug-in not found: $scratch/none" --plugin "$scratch/none" split a
  usage_case 0 stdout "x+y" --plugin "$scratch/none" join --plugin "$plugin" -d + x y

  # docs/API.md lists the exit codes --help prints, each with the same
  # first word, and no other.
  case_name="the exit codes of --help are the ones docs/API.md lists"
  run --help
  expect_code 0
  help_codes=$(sed -n 's/^  \([0-9]\)  \([A-Za-z-]*\).*/\1 \2/p' "$out" | tr -d '\r')
  [ -n "$help_codes" ] || fail "--help lists no exit codes"
  echo "$help_codes" | while read -r number word; do
    sed -n '/^| Exit code | Meaning |$/,/^$/p' "$api" | grep -i -q -e "^| $number | $word" ||
      echo "$number $word"
  done >"$scratch/missing_codes"
  [ ! -s "$scratch/missing_codes" ] ||
    fail "docs/API.md has no row for: $(tr '\n' ';' <"$scratch/missing_codes")"
  api_codes=$(sed -n '/^| Exit code | Meaning |$/,/^$/s/^| \([0-9]\) | .*/\1/p' "$api" | tr '\n' ' ')
  [ "$api_codes" = "$(echo "$help_codes" | cut -d' ' -f1 | tr '\n' ' ')" ] ||
    fail "docs/API.md lists the exit codes $api_codes, --help $(echo "$help_codes" | cut -d' ' -f1 | tr '\n' ' ')"

  # The README's quick start names the archives this version makes, each
  # as cmake/packaging.cmake names it: QVXSplitPlugin-VERSION-TARGET, a zip
  # for win32, a tar.gz for Linux.
  case_name="README names this version's archives"
  for archive_name in "QVXSplitPlugin-$version-win32.zip" \
      "build/linux-x86/QVXSplitPlugin-$version-linux-x86.tar.gz" \
      "build/linux-x64/QVXSplitPlugin-$version-linux-x64.tar.gz"; do
    grep -q -F -e "$archive_name" "$readme" || fail "README.md does not name $archive_name"
  done

  case_name="a missing input file"
  run split --file "$scratch/no-such-input"
  expect_code 3
  expect_stderr_has "input file not found: $scratch/no-such-input"
  [ ! -s "$out" ] || fail "printed something for a missing file"
}

group_bench() {
  case_name="bench runs every workload and both splits agree"
  run bench --size 0.25 --runs 1
  expect_code 0
  expect_stdout_has "texts of 0.25 MiB, best of 1 run(s)"
  for workload in csv lines rare none; do
    grep -E -q "^$workload +\"" "$out" || fail "no row for $workload"
  done
}

case $group in
  inspect | faults | split | join | usage | bench) "group_$group" ;;
  *)
    echo "qvxhost_test: unknown group $group" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "qvxhost_test $group: $failures failure(s)"
  exit 1
fi
echo "qvxhost_test $group: all passed"

#!/usr/bin/env bash
# Runs the commands the pages show (README.md and docs/*.md), in the form
# they show them, against the built tree, and fails with the page, the line
# and the command when one fails.
#
#   check_page_commands.sh [--pages DIR] [--only PAGE:LINE]... ROOT PRESET SCRATCH
#
# ROOT is the source tree, built for PRESET (linux-x64, linux-x86 or win32);
# SCRATCH a folder of the check's own. --pages reads the pages from DIR
# instead of ROOT (the check's own test plants faults in a copy); --only
# checks just the block that holds PAGE:LINE and the inline commands on
# that line.
#
# Code blocks: every fenced block carries a language tag. Blocks tagged sh,
# shell or bash hold commands, one a line (a trailing backslash continues
# it, `# ...` is a comment); in console blocks the lines after "$ " are
# commands. Any other tag (text for the host-language samples) is not run.
# Each command runs once, in the run of the last preset it names in the
# order linux-x64, linux-x86, win32 (`build/PRESET/` is each Linux preset;
# wine, .exe and .dll are win32; scripts/demo and scripts/bench build
# win32 unless given a --target); a command naming none runs in every run
# of its block, and a block naming none runs in linux-x64. A block runs in
# one shell, so `export` and `cd` carry to the next command: from ROOT when
# it calls cmake or a script that builds; from a folder of links to ROOT's
# entries otherwise, so that what it writes (words.txt) stays out of the
# tree; and a block that calls a bare `qvxhost` in a folder of release
# files (qvxhost and the plug-in of PRESET, on PATH; win32 through wine)
# that also holds log.txt, the small log the examples read. build/bench,
# which scripts/bench writes, is put back as it was.
#
# Inline commands (linux-x64 run only): every `code` span that calls
# scripts/NAME or qvxhost must name only options the command accepts.
# For a script that answers --help, the options are those its --help
# prints; for one that does not, those its argument parser matches (case
# labels and `= --option` tests). For qvxhost, `qvxhost --help` for the
# options before the command and `qvxhost COMMAND --help` for those after
# it; in API.md a span that starts with a qvxhost command (`split
# [--delimiter D] ...`) is checked the same way. `scripts/test-all` takes
# only preset names (and fuzz).
set -u
shopt -s extglob

pages_dir=
only=()
while [ $# -gt 0 ]; do
  case $1 in
    --pages) pages_dir=${2:?--pages needs a folder}; shift 2 ;;
    --only) only+=("${2:?--only needs PAGE:LINE}"); shift 2 ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "check_page_commands: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 3 ]; then
  echo "usage: check_page_commands.sh [--pages DIR] [--only PAGE:LINE]... ROOT PRESET SCRATCH" >&2
  exit 2
fi
root=$(cd "$1" && pwd) || exit 2
preset=$2
scratch=$3
pages_dir=$(cd "${pages_dir:-$root}" && pwd) || exit 2
case $preset in
  linux-x64 | linux-x86 | win32) ;;
  *) echo "check_page_commands: no page commands run for preset $preset" >&2; exit 2 ;;
esac

# The long runs: commands the pages show that take minutes, or need what
# the test run lacks, with the short form the check runs instead. One row
# per command: a pattern the command as shown matches (a shell glob, with
# extglob's forms) ~ a
# sed expression that makes the short form from it (- : not run) ~ why.
# The first row that matches applies; a row that matches no command fails
# the check.
long_runs=$(
  cat <<'EOF'
scripts/test-all?( *) ~ - ~ the test command itself, which runs this check
scripts/bench --compare * ~ s/$/ --help/ ~ builds REF in a worktree of its own (minutes, and git): its options, then --help, which scripts/bench-compare reaches only once it has taken every option before it
scripts/bench?( *) ~ s/$/ --text-mib 1 --sweep-mib 1 --repetitions 1/ ~ about 9 minutes at full size: 1 MiB texts, one warm batch
yes * | head -c 100000000 > words.txt ~ s/100000000/1000000/ ~ a 100 MB text: 1 MB
perf record -o items.perf * ~ s/^perf record -o items.perf // ~ perf is not among the tools scripts/install-deps installs: the command it records, alone
perf report * ~ - ~ perf is not among the tools scripts/install-deps installs
build/PRESET/bench/split_bench * ~ s/--benchmark_repetitions=9/--benchmark_repetitions=1 --benchmark_min_time=0.001 --text_kib=64/ ~ nine repetitions of 4 MiB texts: one, of 64 KiB texts
build/*/tests/alloc_failure_test | * ~ s#alloc_failure_test #alloc_failure_test --gtest_filter='*/SmallBlock' # ~ the whole suite is a ctest entry of its own (a minute and more): one operation's cases
qvxhost bench --size 64* ~ s/--size 64/--size 1 --runs 1/ ~ five runs on 64 MiB texts: one on 1 MiB
EOF
)

pages=(README.md)
for page in "$pages_dir"/docs/*.md; do
  pages+=("docs/${page##*/}")
done

mkdir -p "$scratch" || exit 2
rm -f "$scratch"/options-*
failures=0
spans=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Whether PAGE:LINE (a block from FIRST to LAST) is one --only asks for.
wanted() {
  [ "${#only[@]}" -eq 0 ] && return 0
  local page=$1 first=$2 last=$3 item
  for item in "${only[@]}"; do
    [ "${item%:*}" = "$page" ] || continue
    [ "${item##*:}" -ge "$first" ] && [ "${item##*:}" -le "$last" ] && return 0
  done
  return 1
}

# The command without a trailing `# comment` (a # outside quotes that
# starts a word), and without the blanks at its ends.
strip_comment() {
  local text=$1 out= quote= i c prev=' '
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    if [ -n "$quote" ]; then
      [ "$c" = "$quote" ] && quote=
    elif [ "$c" = "'" ] || [ "$c" = '"' ]; then
      quote=$c
    elif [ "$c" = '#' ] && [[ $prev == [[:space:]] ]]; then
      break
    fi
    out+=$c
    prev=$c
  done
  out=${out%"${out##*[![:space:]]}"}
  out=${out#"${out%%[![:space:]]*}"}
  printf '%s' "$out"
}

# The presets a command as shown runs in (see the top of this file).
command_presets() {
  local command=$1 named=()
  [[ $command == *linux-x64* && $command =~ linux-x64([^-]|$) ]] && named+=(linux-x64)
  [[ $command == *linux-x86* ]] && named+=(linux-x86)
  [[ $command =~ (^|[^-[:alnum:]])wine([[:space:]]|-run|$) || $command == *win32* ||
    $command == *.exe* || $command == *.dll* ]] && named+=(win32)
  if [[ $command == *build/PRESET/* ]]; then
    echo "linux-x64 linux-x86"
    return
  fi
  if [ "${#named[@]}" -eq 0 ]; then
    case $command in
      scripts/demo?( *) | scripts/bench?( *)) named=(win32) ;;
    esac
  fi
  [ "${#named[@]}" -gt 0 ] && echo "${named[${#named[@]} - 1]}"
}

# Sets `form` to what runs for COMMAND (the short form of a long run, or
# the command itself) and `why` to the reason of its row, if any.
short_form() {
  local command=$1 pattern edit reason
  form=$command
  why=
  while IFS= read -r row; do
    pattern=${row%% ~ *}
    edit=${row#* ~ }
    reason=${edit#* ~ }
    edit=${edit%% ~ *}
    # shellcheck disable=SC2053
    if [[ $command == $pattern ]]; then
      why=$reason
      if [ "$edit" = - ]; then
        form=-
      else
        form=$(printf '%s\n' "$command" | sed -e "$edit")
      fi
      return
    fi
  done <<<"$long_runs"
}

# The release files of PRESET in a folder of their own, qvxhost first on
# PATH (through wine for win32), with the log the examples read.
release_folder() {
  local folder=$scratch/release-$preset
  rm -rf "$folder"
  mkdir -p "$folder"
  if [ "$preset" = win32 ]; then
    cp "$root/dist/win32/qvxhost.exe" "$root/dist/win32/QVXSplitPlugin.dll" "$folder/" || return 1
    printf '#!/bin/sh\nexec "%s/scripts/wine-run" "%s/qvxhost.exe" "$@"\n' "$root" "$folder" \
      >"$folder/qvxhost"
    chmod +x "$folder/qvxhost"
  else
    cp "$root/dist/$preset/qvxhost" "$root/dist/$preset/QVXSplitPlugin.so" "$folder/" || return 1
  fi
  printf 'GET /index.html 200\r\nGET /missing 404\r\nPOST /form 303\r\n' >"$folder/log.txt"
  echo "$folder"
}

# A folder that shows ROOT's entries (links to them), for the blocks that
# need the tree's files but build nothing: what they write stays there.
tree_view() {
  local view=$scratch/tree-$preset entry
  rm -rf "$view"
  mkdir -p "$view"
  for entry in "$root"/* "$root"/.[!.]*; do
    [ -e "$entry" ] && ln -s "$entry" "$view/${entry##*/}"
  done
  echo "$view"
}

# Runs the commands of one block (the arrays block_lines and
# block_commands), each as this preset runs it.
run_block() {
  local page=$1 first=$2 i presets here=0 named=0 release= in_root=0 cwd=$root
  # The block runs where its commands name; one that names none, in linux-x64.
  for i in "${!block_commands[@]}"; do
    presets=$(command_presets "${block_commands[$i]}")
    [ -n "$presets" ] && named=1
    [[ " $presets " == *" $preset "* ]] && here=1
    [[ ${block_commands[$i]} =~ (^|\|[[:space:]]*)qvxhost[[:space:]] ]] && release=yes
    [[ ${block_commands[$i]} =~ (^|[^[:alnum:]/_-])(cmake[[:space:]]|scripts/) &&
      ! ${block_commands[$i]} =~ ^scripts/wine-run[[:space:]] ]] && in_root=1
  done
  [ "$named" -eq 0 ] && [ "$preset" = linux-x64 ] && here=1
  [ "$here" -eq 1 ] || return 0
  if [ -n "$release" ]; then
    cwd=$(release_folder) || { fail "$page:$first: no release files of $preset in dist/$preset"; return; }
  elif [ "$in_root" -eq 0 ]; then
    cwd=$(tree_view)
  fi
  local log=$scratch/command.log
  (
    cd "$cwd" || exit 1
    [ -n "$release" ] && PATH=$cwd:$PATH
    set +eu
    failed=0
    for i in "${!block_commands[@]}"; do
      command=${block_commands[$i]}
      where="$page:${block_lines[$i]}"
      presets=$(command_presets "$command")
      if [ -n "$presets" ] && [[ " $presets " != *" $preset "* ]]; then
        echo "$where: runs under ${presets// / and }: $command"
        continue
      fi
      short_form "$command"
      if [ "$form" = - ]; then
        echo "$where: not run ($why): $command"
        continue
      fi
      form=${form//build\/PRESET\//build/$preset/}
      if [ "$form" = "$command" ]; then
        echo "$where: $command"
      else
        echo "$where: $command"
        echo "    runs as: $form ($why)"
      fi
      [[ $form == scripts/bench* && $form != *' --help' ]] && keep_bench
      eval "$form" >"$log" 2>&1 </dev/null
      status=$?
      if [ "$status" -ne 0 ]; then
        echo "FAIL $where: exit status $status: $form"
        tail -n 15 "$log" | sed 's/^/    /'
        failed=$((failed + 1))
      fi
    done
    exit "$failed"
  )
  local status=$?
  [ "$status" -eq 0 ] || failures=$((failures + status))
}

# The options a script accepts (see the top of this file), one a line;
# asked once per script.
script_options() {
  local cache=$scratch/options-$1
  [ -f "$cache" ] || script_options_uncached "$1" >"$cache" || { rm -f "$cache"; return 1; }
  cat "$cache"
}

script_options_uncached() {
  local script=$root/scripts/$1 code
  [ -f "$script" ] || return 1
  code=$(sed -e 's/^[[:space:]]*#.*//' -e 's/[[:space:]]#.*//' "$script")
  if grep -Eq -e '(^|[[:space:](|])--help([[:space:]|)]|$)' <<<"$code"; then
    # Answers --help: the options its usage names.
    local usage
    usage=$(cd "$root" && timeout 60 "$script" --help 2>&1 </dev/null) ||
      { echo "!--help exits non-zero"; return 0; }
    grep -oE -e '(^|[^[:alnum:]-])--[[:alnum:]][[:alnum:]-]*' <<<"$usage" | sed 's/^[^-]*//'
    echo --help
  else
    grep -E -e '^[[:space:]]*(-[-[:alnum:]=*]*[[:space:]]*\|[[:space:]]*)*-[-[:alnum:]=*]*[[:space:]]*\)' \
      -e '= *"?--[[:alnum:]-]+"? *\]' <<<"$code" |
      grep -oE -e '--[[:alnum:]][[:alnum:]-]*'
  fi
  return 0
}

# The options qvxhost (COMMAND empty) or qvxhost COMMAND accepts.
qvxhost_options() {
  local qvxhost=$root/dist/linux-x64/qvxhost
  "$qvxhost" $1 --help 2>&1 | grep -oE -e '(^|[^[:alnum:]-])--[[:alnum:]][[:alnum:]-]*' |
    sed 's/^[^-]*//'
  echo --help
}

# Checks one inline span of PAGE:LINE that calls a script or qvxhost.
check_span() {
  local where=$1 span=$2 words word i=0 tool= command= accepted= option
  read -r -a words <<<"${span//[\[\]]/ }"
  for ((i = 0; i < ${#words[@]}; i++)); do
    word=${words[$i]}
    if [ -n "$tool" ] && [[ $word == --[[:alnum:]]* ]]; then
      option=${word%%=*}
      grep -qxF -e "$option" <<<"$accepted" ||
        fail "$where: ${tool}${command:+ $command} accepts no $option: \`$span\`"
    fi
    case $word in
      '&&' | ';' | '|' | '||') tool= ;;
      scripts/wine-run)
        # What follows is a Windows program and its own options.
        tool=
        ;;
      scripts/*)
        tool=${word#scripts/}
        command=
        accepted=$(script_options "$tool") || { fail "$where: no script $word: \`$span\`"; tool=; continue; }
        if grep -q '^!' <<<"$accepted"; then
          fail "$where: $word --help exits non-zero: \`$span\`"
          tool=
        fi
        ;;
      qvxhost | */qvxhost | qvxhost.exe | */qvxhost.exe)
        tool=qvxhost
        command=
        accepted=$(qvxhost_options "")
        ;;
      inspect | split | join | bench)
        if [ "$tool" = qvxhost ] && [ -z "$command" ]; then
          command=$word
          accepted=$(qvxhost_options "$word")
        fi
        ;;
      --compare | --compare=*)
        # scripts/bench hands the rest to scripts/bench-compare.
        if [ "$tool" = bench ]; then
          accepted=$(script_options bench-compare)
        fi
        ;;
    esac
    # scripts/test-all takes preset names.
    if [ "$tool" = test-all ] && [[ $word =~ ^[a-z][a-z0-9-]*$ ]]; then
      grep -q "\"name\": \"$word\"" "$root/CMakePresets.json" || [ "$word" = fuzz ] ||
        fail "$where: scripts/test-all has no preset $word: \`$span\`"
    fi
  done
}

# The pages' records: B LINE TAG (a block opens), C LINE TEXT (a line of
# it), E LINE (it closes), I LINE SPAN (an inline code span).
page_records() {
  awk '
    inblock {
      if ($0 ~ /^[ \t]*```[ \t]*$/) { print "E\t" NR; inblock = 0; next }
      line = $0
      if (substr(line, 1, indent) ~ /^[ \t]*$/) line = substr(line, indent + 1)
      print "C\t" NR "\t" line
      next
    }
    match($0, /^[ \t]*```/) {
      indent = RLENGTH - 3
      tag = substr($0, RLENGTH + 1)
      gsub(/[ \t]/, "", tag)
      print "B\t" NR "\t" tag
      inblock = 1
      next
    }
    {
      # A span that a line break cuts goes on with the next line (one
      # blank between), reported at the line it starts on.
      s = $0
      if (carry != "") {
        sub(/^[ \t]+/, "", s)
        s = carry " " s
        at = carry_line
      } else {
        at = NR
      }
      carry = ""
      while (match(s, /`[^`]+`/)) {
        print "I\t" at "\t" substr(s, RSTART + 1, RLENGTH - 2)
        s = substr(s, RSTART + RLENGTH)
        at = NR
      }
      if (s ~ /^[^`]*`[^`]*$/ && s !~ /``/) {
        carry = substr(s, index(s, "`"))
        carry_line = at
      }
      if ($0 ~ /^[ \t]*$/) carry = ""
    }
    END { if (inblock) print "U\t" NR }
  ' "$1"
}

# scripts/bench writes its tables into ROOT/build/bench: what is there
# before the first one runs is put back at the end.
kept_bench=$scratch/kept-bench
rm -rf "$kept_bench" "$scratch/bench-kept"
keep_bench() {
  [ -e "$scratch/bench-kept" ] && return
  : >"$scratch/bench-kept"
  [ -d "$root/build/bench" ] && mv "$root/build/bench" "$kept_bench"
}
restore_bench() {
  [ -e "$scratch/bench-kept" ] || return 0
  rm -rf "$root/build/bench" "$scratch/bench-kept"
  [ -d "$kept_bench" ] && mv "$kept_bench" "$root/build/bench"
  return 0
}
trap restore_bench EXIT

# win32: a wine prefix of the check's own, so that what the commands start
# and stop there (scripts/demo's session) is nobody else's.
if [ "$preset" = win32 ]; then
  export WINEPREFIX=$scratch/wine-prefix
  mkdir -p "$WINEPREFIX"
  # Its own note of the server too: a note inherited from an outer session
  # is that session's.
  server_note=$scratch/wine-server.started
  trap 'WINEPREFIX=$WINEPREFIX sh "$root/scripts/wine-server" stop --state "$server_note" >/dev/null 2>&1; restore_bench' EXIT
  sh "$root/scripts/wine-server" start --state "$server_note" >/dev/null 2>&1 ||
    echo "check_page_commands: no wine session started in $WINEPREFIX; each command starts its own"
fi

all_commands=()
for page in "${pages[@]}"; do
  [ -f "$pages_dir/$page" ] || continue
  kind_tag=
  block_first=0
  block_lines=()
  block_commands=()
  pending=
  pending_line=0
  while IFS=$'\t' read -r kind line text; do
    case $kind in
      B)
        block_first=$line
        kind_tag=$text
        block_lines=()
        block_commands=()
        pending=
        if [ -z "$kind_tag" ]; then
          wanted "$page" "$line" "$line" &&
            fail "$page:$line: a code block without a language tag (sh for commands, text for the rest)"
        fi
        ;;
      C)
        case $kind_tag in
          sh | shell | bash) ;;
          console) if [ -z "$pending" ]; then
              [[ $text == '$ '* ]] || continue
              text=${text#'$ '}
            fi ;;
          *) continue ;;
        esac
        if [ -z "$pending" ]; then
          [[ $text =~ ^[[:space:]]*(#|$) ]] && continue
          pending_line=$line
        fi
        if [[ $text == *\\ ]]; then
          pending+="${text%\\} "
          continue
        fi
        pending+=$text
        block_lines+=("$pending_line")
        block_commands+=("$(strip_comment "$pending")")
        all_commands+=("${block_commands[${#block_commands[@]} - 1]}")
        pending=
        ;;
      E)
        if [ "${#block_commands[@]}" -gt 0 ] && wanted "$page" "$block_first" "$line"; then
          run_block "$page" "$block_first"
        fi
        ;;
      U) fail "$page:$block_first: a code block that never closes" ;;
      I)
        [ "$preset" = linux-x64 ] || continue
        wanted "$page" "$line" "$line" || continue
        if [[ $text =~ (^|[[:space:]/])(scripts/[[:alnum:]-]+|qvxhost(\.exe)?)([[:space:]]|$) ]] ||
          { [ "$page" = docs/API.md ] && [[ $text =~ ^(inspect|split|join|bench)\  ]]; }; then
          [[ $text =~ ^(inspect|split|join|bench)\  ]] && text="qvxhost $text"
          check_span "$page:$line" "$text"
          spans=$((spans + 1))
        fi
        ;;
    esac
  done < <(page_records "$pages_dir/$page")
done

# Every row of the long runs is a command the pages still show.
if [ "${#only[@]}" -eq 0 ]; then
  while IFS= read -r row; do
    pattern=${row%% ~ *}
    used=0
    for command in "${all_commands[@]}"; do
      # shellcheck disable=SC2053
      [[ $command == $pattern ]] && used=1 && break
    done
    [ "$used" -eq 1 ] || fail "the long run '$pattern' is no command the pages show: remove its row"
  done <<<"$long_runs"
fi

if [ "$failures" -ne 0 ]; then
  echo "check_page_commands ($preset): $failures failure(s)"
  exit 1
fi
inline=
[ "$spans" -gt 0 ] && inline="; $spans inline commands name only options their command takes"
echo "check_page_commands ($preset): every command the pages show for $preset ran$inline"

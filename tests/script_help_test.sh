#!/bin/sh
# Every command in scripts/ answers --help with its usage on stdout and exit
# code 0, and an unknown option with its usage on stderr and exit code 2,
# before it builds, installs or starts anything. The commands are found,
# not listed: every executable file in scripts/ and every Python script
# there that runs as a program, so a new one without --help fails here.
#
#   script_help_test.sh REPO SCRATCH
#
# The programs the scripts start (cmake, ctest, wine, apt-get, ...) are
# stand-ins here that fail at once: a script that reads its command line
# too late fails this test without running a build or touching a wine
# prefix.
set -u

repo=${1:?usage: script_help_test.sh REPO SCRATCH}
scratch=${2:?usage: script_help_test.sh REPO SCRATCH}
rm -rf "$scratch"
mkdir -p "$scratch/bin" || exit 1
for program in cmake ctest cpack wine wineserver wineboot apt-get sudo gnuplot taskset ninja \
  make gcovr; do
  printf '#!/bin/sh\necho "stand-in %s called: $*" | tee -a "%s" >&2\nexit 99\n' "$program" \
    "$scratch/started" >"$scratch/bin/$program"
  chmod +x "$scratch/bin/$program"
done
PATH=$scratch/bin:$PATH
export WINEPREFIX="$scratch/wine-prefix"
export QVX_JOBS=1
out=$scratch/out err=$scratch/err
failures=0
checked=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME [ARG...]: runs the command NAME (set up by the loop below) with
# stdin from /dev/null; exit code in $code, output in $out and $err.
run() {
  name=$1
  shift
  : >"$scratch/started"
  # shellcheck disable=SC2086 # $command is an interpreter and a path
  timeout 60 $command "$@" </dev/null >"$out" 2>"$err"
  code=$?
}

# The usage a script printed for --help must come back, whole, on stderr
# for a usage error: its first line is what this checks.
expect_usage_error() {
  what=$1
  if [ "$code" -ne 2 ]; then
    fail "$name $what: exit code $code, expected 2; stderr: $(head -n 5 "$err")"
  elif [ -s "$out" ]; then
    fail "$name $what: printed on stdout: $(head -n 5 "$out")"
  elif ! grep -F -q -x -e "$usage_line" "$err"; then
    fail "$name $what: stderr lacks its usage ('$usage_line'): $(head -n 5 "$err")"
  fi
}

# An argument the script takes gets it past its command line to its work,
# where the first stand-in it starts (noted in $scratch/started) stops it.
expect_accepted() {
  what=$1
  if [ "$code" -eq 2 ] || [ ! -s "$scratch/started" ]; then
    fail "$name $what: exit code $code, not past its command line; stderr: $(head -n 5 "$err")"
  fi
}

for file in "$repo"/scripts/*; do
  [ -f "$file" ] || continue
  case $file in
    *.py)
      grep -q '^if __name__ == "__main__":' "$file" || continue
      command="python3 $file"
      ;;
    *)
      # Pieces the scripts source (wine-environment, *.sh) are no commands.
      [ -x "$file" ] || continue
      command=$file
      ;;
  esac
  checked=$((checked + 1))
  name=scripts/${file##*/}
  echo "--- $name"
  run "$name" --help
  usage_line=$(grep -m 1 -v '^[[:space:]]*$' "$out")
  if [ "$code" -ne 0 ]; then
    fail "$name --help: exit code $code, expected 0; stderr: $(head -n 5 "$err")"
    continue
  fi
  [ -n "$usage_line" ] || { fail "$name --help printed no usage"; continue; }
  [ ! -s "$err" ] || fail "$name --help wrote to stderr: $(head -n 5 "$err")"
  run "$name" -h
  [ "$code" -eq 0 ] && grep -F -q -x -e "$usage_line" "$out" || fail "$name -h: exit code $code, not its usage"
  run "$name" --no-such-option
  expect_usage_error "--no-such-option"
  case $name in
    scripts/test-all)
      # Its positional arguments are presets: a name that is none is a
      # usage error too, as is an option after a good one.
      run "$name" no-such-preset
      expect_usage_error "no-such-preset"
      run "$name" linux-x64 --no-such-option
      expect_usage_error "linux-x64 --no-such-option"
      run "$name" linux-x64 fuzz
      expect_accepted "linux-x64 fuzz"
      ;;
    scripts/demo)
      run "$name" --target no-such-target
      expect_usage_error "--target no-such-target"
      run "$name" --target linux-x64
      expect_accepted "--target linux-x64"
      ;;
    scripts/fuzz)
      run "$name" soon
      expect_usage_error "soon"
      run "$name" 5
      expect_accepted "5"
      ;;
  esac
done

[ "$checked" -gt 0 ] || fail "no command found in $repo/scripts"
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "$checked commands answer --help and refuse an unknown option"

#!/bin/sh
# The version a build reports, with and without the commit: a checkout with
# git adds "+<commit>", a tree without git (or without a .git, as a source
# archive unpacks) reports the version alone.
#
#   check_build_version.sh CMAKE BUILD_COMMIT_SCRIPT SOURCE_DIR SCRATCH
set -u
cmake=$1 script=$2 source=$3 scratch=$4
mkdir -p "$scratch" || exit 2
failures=0
fail() { echo "FAIL: $1" >&2; failures=$((failures + 1)); }

# Writes the header for VERSION as the build step does, in the environment
# given, and prints the version it holds.
version_written() {
  rm -f "$scratch/header.h"
  env "$@" "$cmake" -DSOURCE_DIR="$source" -DVERSION=9.8.7-test -DOUTPUT="$scratch/header.h" \
    -P "$script" || return 1
  sed -n 's/^#define QVX_FULL_VERSION "\(.*\)"$/\1/p' "$scratch/header.h"
}

# No repository to be found: GIT_DIR names none, so git fails as it does in
# an unpacked archive or on a machine without git.
got=$(version_written GIT_DIR="$scratch/no-such-repository") || fail "the step failed without a repository"
[ "$got" = 9.8.7-test ] || fail "without a repository: '$got', expected '9.8.7-test'"

# With git and the repository, the commit follows the version.
if command -v git >/dev/null 2>&1 && git -C "$source" rev-parse HEAD >/dev/null 2>&1; then
  got=$(version_written) || fail "the step failed in the repository"
  commit=$(git -C "$source" rev-parse --short=12 HEAD)
  case $got in
    "9.8.7-test+$commit" | "9.8.7-test+$commit-dirty") ;;
    *) fail "in the repository: '$got', expected '9.8.7-test+$commit' (or -dirty)" ;;
  esac
else
  echo "no git or no repository here: the checkout case is not run"
fi
[ "$failures" -eq 0 ] && echo "build version: passed"
exit "$((failures > 0))"

#!/bin/sh
# The folders as layers (docs/ARCHITECTURE.md): each may include only the
# folders listed for it here, never one beside or above it. Prints every
# include that breaks the rule, and every C++ file in a folder the table
# does not name, and fails on any.
#
#   check_layers.sh REPO_ROOT
set -u
root=${1:?usage: check_layers.sh REPO_ROOT}
cd "$root" || exit 2

# The folders of the table, the plug-in's first (build output left out).
folders="host memory split join plugin simulator test_support tests bench fuzz tools/qvxhost demo"

# folder: the folders its files may include. A folder named here also
# allows the folders under it ("absl" allows "absl/strings").
allowed() {
  case $1 in
    host) echo "host" ;;
    memory) echo "memory" ;;
    split) echo "split host memory" ;;
    join) echo "join host memory" ;;
    plugin) echo "plugin host split join" ;;
    simulator) echo "simulator" ;;
    test_support) echo "test_support" ;;
    # The tests of inner functions link the plug-in's objects and include
    # its headers; every test source may be one.
    tests) echo "tests simulator test_support host memory split join plugin" ;;
    # Google Benchmark's neighbour Abseil is one of the anchors.
    bench) echo "bench simulator test_support absl" ;;
    fuzz) echo "fuzz simulator test_support" ;;
    tools/qvxhost) echo "tools/qvxhost simulator test_support" ;;
    demo) echo "demo simulator test_support" ;;
  esac
}

# file: what that one file may include besides its folder's list. Outside
# tests/ only these reach into the plug-in.
allowed_in_file() {
  case $1 in
    bench/rows.h) echo "split" ;;              # the scan-only rows call each path's scan
    bench/rows.cpp) echo "split memory" ;;     # and the first-block row takes the split's block
    fuzz/fuzz_find_bytes.cpp) echo "split" ;;  # FindBytes and the scans, linked in
  esac
}

# Whether folder $1 is $2 or lies under it.
within() {
  case $1 in
    "$2" | "$2"/*) return 0 ;;
    *) return 1 ;;
  esac
}

status=0
for folder in $folders; do
  folder_allows=$(allowed "$folder")
  for file in $(find "$folder" -name '*.h' -o -name '*.cpp' | sort); do
    file_allows=$(allowed_in_file "$file")
    # The folder of each quoted include that names one: "split/find_bytes.h"
    # gives split, "tools/qvxhost/arguments.h" tools/qvxhost. Includes of a
    # file beside the includer ("host_fixture.h") name none.
    for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(.*\)\/[^/"]*".*/\1/p' "$file"); do
      ok=no
      for permitted in $folder_allows $file_allows; do
        within "$included" "$permitted" && ok=yes
      done
      if [ "$ok" = no ]; then
        echo "layers: $file includes $included/, which $folder/ may not include"
        status=1
      fi
    done
  done
done

# A C++ file outside every folder of the table is held to no rule at all.
for file in $(find . \( -path ./build -o -path ./dist -o -path ./.git \) -prune -o \
  \( -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||' | sort); do
  listed=no
  for folder in $folders; do
    within "${file%/*}" "$folder" && listed=yes
  done
  if [ "$listed" = no ]; then
    echo "layers: $file lies in no folder of the layer table"
    status=1
  fi
done

[ "$status" -eq 0 ] && echo "layers: every include stays within its layer"
exit "$status"

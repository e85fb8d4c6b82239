#!/bin/sh
# The folders as layers (docs/ARCHITECTURE.md): each may include only the
# folders listed for it here, never one beside or above it. Prints every
# include that breaks the rule and fails on any.
#
#   check_layers.sh REPO_ROOT
set -u
root=${1:?usage: check_layers.sh REPO_ROOT}
cd "$root" || exit 2

# folder: the project folders its files may include
allowed() {
  case $1 in
    host) echo "host" ;;
    memory) echo "memory" ;;
    split) echo "split host memory" ;;
    join) echo "join host memory" ;;
    plugin) echo "plugin host split join" ;;
    simulator) echo "simulator" ;;
    test_support) echo "test_support" ;;
  esac
}

status=0
for folder in host memory split join plugin simulator test_support; do
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -f "$file" ] || continue
    # Every quoted include names a project folder first: "split/find_bytes.h".
    for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"/]*\)\/.*/\1/p' "$file"); do
      ok=no
      for permitted in $(allowed "$folder"); do
        [ "$included" = "$permitted" ] && ok=yes
      done
      if [ "$ok" = no ]; then
        echo "layers: $file includes $included/, which $folder/ may not include"
        status=1
      fi
    done
  done
done
[ "$status" -eq 0 ] && echo "layers: every include stays within its layer"
exit "$status"

#!/bin/sh
# Shows that check_layers.sh catches what it is there to catch: it runs the
# check on a small tree of its own, first as the layers allow, then with
# one breach planted at a time, each of which must fail with its message.
#
#   check_layers_test.sh CHECK_LAYERS_SH SCRATCH_DIR
set -u
check=${1:?usage: check_layers_test.sh CHECK_LAYERS_SH SCRATCH_DIR}
scratch=${2:?usage: check_layers_test.sh CHECK_LAYERS_SH SCRATCH_DIR}
failures=0

# source_file FILE INCLUDED...: writes FILE in the tree with one include
# each (sh has no local variables: the names are its own).
source_file() {
  written=$tree/$1
  shift
  mkdir -p "$(dirname "$written")"
  : >"$written"
  for header in "$@"; do
    echo "#include \"$header\"" >>"$written"
  done
}

# A tree whose every include is one the layers allow.
make_allowed_tree() {
  rm -rf "$tree"
  source_file host/host_binding.h host/host_types.h
  source_file memory/zero_filled_alloc.h
  source_file split/split_class.cpp host/host_binding.h memory/zero_filled_alloc.h
  source_file join/string_array_join.cpp host/host_binding.h memory/zero_filled_alloc.h
  source_file plugin/registration.cpp split/split_class.h join/string_array_join.h
  source_file simulator/host.cpp simulator/host_simulator.h
  source_file test_support/split_model.h
  source_file tests/binding_test.cpp host_fixture.h plugin/registration.h split/split_class.h
  source_file bench/rows.h split/search_paths.h
  source_file bench/anchors.cpp absl/strings/str_split.h test_support/split_model.h
  source_file fuzz/fuzz_find_bytes.cpp split/find_bytes.h
  source_file fuzz/fuzz_join.cpp simulator/host_simulator.h
  source_file tools/qvxhost/main.cpp tools/qvxhost/arguments.h simulator/host_simulator.h
  source_file tools/qvxhost/test_plugins/faulty_plugin.cpp
  source_file demo/demo.cpp test_support/split_model.h
}

# expect CASE STATUS [MESSAGE]: the check's exit status, and a line of its
# output that holds MESSAGE.
expect() {
  sh "$check" "$tree" >"$scratch/out" 2>&1
  status=$?
  if [ "$status" -ne "$2" ]; then
    echo "FAIL: $1: exit status $status, expected $2; it printed:"
    sed 's/^/    /' "$scratch/out"
    failures=$((failures + 1))
  elif [ $# -ge 3 ] && ! grep -F -q -e "$3" "$scratch/out"; then
    echo "FAIL: $1: no line with '$3'; it printed:"
    sed 's/^/    /' "$scratch/out"
    failures=$((failures + 1))
  fi
}

mkdir -p "$scratch" || exit 2
tree=$scratch/tree

make_allowed_tree
expect "the allowed tree passes" 0

# Each breach: FILE, what it includes, and the message it must give.
while IFS='|' read -r file included message; do
  make_allowed_tree
  echo "#include \"$included\"" >>"$tree/$file"
  expect "$file includes $included" 1 "$message"
done <<'EOF'
host/host_binding.h|split/find_bytes.h|layers: host/host_binding.h includes split/, which host/ may not include
split/split_class.cpp|join/string_array_join.h|layers: split/split_class.cpp includes join/
memory/zero_filled_alloc.h|host/host_types.h|memory/ may not include
join/string_array_join.cpp|plugin/registration.h|join/ may not include
simulator/host.cpp|host/host_records.h|simulator/ may not include
test_support/split_model.h|simulator/host_simulator.h|test_support/ may not include
tests/binding_test.cpp|bench/rows.h|tests/ may not include
bench/anchors.cpp|split/search_paths.h|layers: bench/anchors.cpp includes split/, which bench/ may not include
bench/rows.h|host/host_binding.h|bench/ may not include
fuzz/fuzz_join.cpp|split/find_bytes.h|layers: fuzz/fuzz_join.cpp includes split/
fuzz/fuzz_find_bytes.cpp|memory/zero_filled_alloc.h|fuzz/ may not include
tools/qvxhost/main.cpp|plugin/registration.h|tools/qvxhost/ may not include
tools/qvxhost/test_plugins/faulty_plugin.cpp|host/host_records.h|tools/qvxhost/ may not include
demo/demo.cpp|split/split_class.h|demo/ may not include
EOF

make_allowed_tree
source_file extras/helper.cpp
expect "a file outside the table" 1 "layers: extras/helper.cpp lies in no folder of the layer table"

if [ "$failures" -ne 0 ]; then
  echo "check_layers_test: $failures failure(s)"
  exit 1
fi
echo "check_layers_test: every planted breach was caught"

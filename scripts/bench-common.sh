# shellcheck shell=bash
# Sourced by scripts/bench and scripts/bench-compare: what both need to
# build a tree's benchmark and start its harness.
#
# QVX_JOBS sets the build's parallel jobs (default: every processor).

bench_jobs="${QVX_JOBS:-$(nproc)}"
case "$bench_jobs" in
  '' | *[!0-9]* | 0) echo "bench: QVX_JOBS must be a positive number, not '$bench_jobs'" >&2; exit 2 ;;
esac

# The targets the benchmark runs on, in the order of its tables.
bench_all_targets=(win32 linux-x86 linux-x64)

# Exits unless every argument is a target the benchmark runs on.
bench_check_targets() {
  local target
  for target in "$@"; do
    case "$target" in
      win32 | linux-x86 | linux-x64) ;;
      *) echo "bench: no benchmark for target $target (win32, linux-x86 or linux-x64)" >&2; exit 2 ;;
    esac
  done
}

# Builds the plug-in and the harness of the tree SOURCE for TARGET (its
# own build folder, SOURCE/build/TARGET); shows the log only on failure.
bench_build() {
  local source="$1" target="$2" log
  log="$(mktemp)"
  if ! (cd "$source" && cmake --preset "$target" &&
        cmake --build --preset "$target" -j"$bench_jobs" --target QVXSplitPlugin split_harness) \
      >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "bench: the $target build of $source failed" >&2
    exit 1
  fi
  rm -f "$log"
}

# Sets the array bench_run to the command that starts the harness of the
# tree SOURCE built for TARGET (the win32 one under wine).
bench_harness() {
  local source="$1" target="$2"
  if [ "$target" = win32 ]; then
    bench_run=(scripts/wine-run "$source/build/$target/bench/split_harness.exe")
  else
    bench_run=("$source/build/$target/bench/split_harness")
  fi
}

# Sets bench_plugin to the plug-in the tree SOURCE built for TARGET (its
# dist/TARGET folder, as the preset puts it); exits when it is missing.
bench_plugin_of() {
  local source="$1" target="$2" file
  file="$source/dist/$target/QVXSplitPlugin.so"
  [ "$target" = win32 ] && file="$source/dist/$target/QVXSplitPlugin.dll"
  if [ ! -f "$file" ]; then
    echo "bench: the $target build of $source made no $file" >&2
    exit 1
  fi
  bench_plugin="$(cd "$(dirname "$file")" && pwd)/$(basename "$file")"
}

# One line naming the machine: processor, cores, memory, kernel.
bench_machine() {
  local cpu memory
  cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
  memory="$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "${cpu:-unknown processor}, $(nproc) cores, $memory, Linux $(uname -r)"
}

# The commit of the tree SOURCE, "+changes" when it has uncommitted ones;
# "unknown" for a tree without git (a source archive, a machine without it).
bench_commit() {
  local source="$1" commit
  commit="$(git -C "$source" rev-parse --short HEAD 2>/dev/null)" || { echo unknown; return; }
  git -C "$source" diff --quiet HEAD -- 2>/dev/null || commit="$commit+changes"
  echo "$commit"
}

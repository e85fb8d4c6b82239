// The rows of the benchmark: every way of splitting a workload's text that
// is timed against the others, each with the check of what it stored. Both
// front ends run them: split_bench (Google Benchmark, Linux) and
// split_harness (a plain timer that runs on every target, the DLL under
// wine included).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "split/search_paths.h"

namespace bench {

// A row made ready to time.
struct Runner {
  // One split, what one timed iteration does. `plugin` splits again in the
  // instance that holds the last split, and the anchors paired with it
  // start in the block their last table used; plugin_clear and
  // plugin_new_instance split in an instance without a table, and the
  // anchors named *_fresh take a new first block per split.
  std::function<void()> once;
  // After the timed calls: "" when the last split stored what the model
  // expects, else what differs.
  std::function<std::string()> check;
};

struct Row {
  // "plugin" (the path the plug-in chose itself), "plugin_avx2" (a forced
  // path), "scan_only_sse2", "anchor_memmem", ...
  std::string method;
  // Whether the row forces a search path (plugin_avx2, ...): run in a
  // process of its own, where the plug-in reads QVX_SEARCH_PATH once.
  bool forcedPath = false;
  // Untimed: loads the plug-in for the row's path, copies the host strings,
  // allocates fixed tables.
  std::function<Runner()> prepare;
};

// The search paths this processor runs, best first (kSearchPaths, which
// runs worst to best, from the back); the others are named on stdout,
// prefixed by `note`, unless it is null.
std::vector<const qvx::SearchPathEntry*> SupportedPaths(const char* note);
// Every search path, best first, whether this processor runs it or not.
std::vector<const qvx::SearchPathEntry*> AllPaths();

// The rows of `w`, which must outlive them: for a large text the read
// bound, the dispatched plug-in, each forced path, the plug-in cleared or
// new per split, the scans alone, the scan into a growing table and every
// anchor, kept and fresh; a small text adds the simulator's checked call
// and the parts of its split alone (the host entries, a new instance's New
// and close, the first block); the split without a delimiter has the
// plug-in rows only; a size of the sweep the read bound, the plug-in
// reused, cleared and new, and the two C library anchors, kept and fresh.
std::vector<Row> RowsFor(const Workload& w, WorkloadKind kind,
                         const std::vector<const qvx::SearchPathEntry*>& paths);

// Workloads timed per call rather than per byte.
inline bool PerCall(WorkloadKind kind) {
  return kind == WorkloadKind::kSmall || kind == WorkloadKind::kPerByte;
}

}  // namespace bench

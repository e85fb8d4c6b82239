// The split benchmark as a plain program, for every target: the rows of
// bench/rows.h, timed with the standard clock, so it runs where Google
// Benchmark does not (the 32-bit DLL under wine) and measures every target
// the same way. scripts/bench runs it once per workload and target.
//
// For each row it reports two times per call: the first call after the row
// is made ready (cold: in a fresh process, the first split of the text,
// with the plug-in's first table and the OS's first pages), and the median
// of --repetitions batches of warm calls, each batch about --batch-ms long.
//
//   split_harness [--workload NAME] [--method NAME | --no-forced]
//                 [--text-mib N | --text-kib N] [--sweep-mib N]
//                 [--repetitions N] [--batch-ms N] [--bounds]
//   split_harness --list      the workloads' names and kinds, one a line
//   split_harness --paths     the search paths this processor runs, best
//                             first, one a line (kSearchPaths from the back)
//
// --method runs one row only (or the rows it names, separated by commas:
// read_bound,plugin times both in one process); --no-forced every row but the forced paths
// (plugin_avx2, ...). --bounds runs the bound rows (read_bound,
// one_pass_bound, one_pass_bound_streamed) after a workload's other rows,
// and read_bound and one_pass_bound whether named or not (where the
// workload has them and some row of it ran): memory's speed moves from
// process to process, so a row is read against the bounds of its own
// process, and the bounds coming last leave the first row's cold figure
// the process's first split.
//
// The plug-in's first load in a process finds the C
// library's heap as the process left it, a later load as the rows before
// left it (on glibc, a 1 MiB split finds its table's pages already there in
// a second session): scripts/bench gives each forced path a process of its
// own, so that it meets the heap as the dispatched plug-in does.
//
// Output, one line per row, tab-separated:
//   row WORKLOAD KIND METHOD TEXT_BYTES COLD_SECONDS WARM_SECONDS STATUS
// after one line naming every search path of kSearchPaths, best first, and
// the rows of those this processor runs (plugin_NAME, scan_only_NAME):
//   paths NAME...
// with STATUS "ok" or "FAILED" (what failed goes to stderr and makes the
// exit status 1). --repetitions 0 times the cold call only: the smoke run.
//
// scripts/bench --compare drives an earlier commit's plug-in with this
// harness (QVX_PLUGIN), and runs that commit's own harness for the rows of
// code linked into it (the scans alone, the anchors, the host's parts),
// asking of it only --list, --workload, --method, --text-mib and
// --repetitions, and the row lines: keep those as they are (--paths, the
// paths line and --bounds are asked of the current tree's harness only).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/failures.h"
#include "bench/forced_path_session.h"
#include "bench/large_pages.h"
#include "bench/rows.h"
#include "bench/workloads.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string only;
  std::string method;
  bool noForced = false;
  bool list = false;
  bool paths = false;
  bool bounds = false;
  std::size_t textBytes = kDefaultTextBytes;
  std::size_t sweepMaxBytes = kDefaultSweepMaxBytes;
  int repetitions = 5;
  double batchSeconds = 0.04;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "split_harness: %s\nusage: split_harness [--list | --paths] [--workload NAME] "
               "[--method NAME | --no-forced] [--text-mib N | --text-kib N] [--sweep-mib N] "
               "[--repetitions N] [--batch-ms N] [--bounds]\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list" || arg == "--no-forced" || arg == "--paths" || arg == "--bounds") {
      (arg == "--list"     ? options.list
       : arg == "--paths"  ? options.paths
       : arg == "--bounds" ? options.bounds
                           : options.noForced) = true;
      continue;
    }
    if (i + 1 >= argc) Usage(("unknown argument or missing value: " + arg).c_str());
    const char* value = argv[++i];
    const unsigned long number = std::strtoul(value, nullptr, 10);
    if (arg == "--workload") {
      options.only = value;
    } else if (arg == "--method") {
      options.method = value;
    } else if (arg == "--text-mib") {
      options.textBytes = number << 20;
    } else if (arg == "--text-kib") {
      options.textBytes = number << 10;
    } else if (arg == "--sweep-mib") {
      options.sweepMaxBytes = number << 20;
    } else if (arg == "--repetitions") {
      options.repetitions = static_cast<int>(number);
    } else if (arg == "--batch-ms") {
      options.batchSeconds = static_cast<double>(number) / 1000;
    } else {
      Usage(("unknown argument: " + arg).c_str());
    }
  }
  return options;
}

const char* KindName(WorkloadKind kind) {
  switch (kind) {
    case WorkloadKind::kLarge:
      return "large";
    case WorkloadKind::kSmall:
      return "small";
    case WorkloadKind::kPerByte:
      return "per_byte";
    case WorkloadKind::kSweep:
      return "sweep";
  }
  return "?";
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Times {
  double cold = 0;
  double warm = 0;
};

// The first call, then the median of the batches. A batch's length comes
// from the second call's time, so short splits are timed many at once and
// the clock's own cost drops out.
Times Time(const Runner& runner, const Options& options) {
  Times times;
  Clock::time_point start = Clock::now();
  runner.once();
  times.cold = times.warm = Seconds(Clock::now() - start);
  if (options.repetitions <= 0) return times;
  start = Clock::now();
  runner.once();
  const double estimate = std::max(Seconds(Clock::now() - start), 1e-9);
  const long calls =
      std::clamp(static_cast<long>(options.batchSeconds / estimate), 1L, 10'000'000L);
  std::vector<double> perCall;
  for (int r = 0; r < options.repetitions; ++r) {
    start = Clock::now();
    for (long i = 0; i < calls; ++i) runner.once();
    perCall.push_back(Seconds(Clock::now() - start) / static_cast<double>(calls));
  }
  std::sort(perCall.begin(), perCall.end());
  const std::size_t mid = perCall.size() / 2;
  times.warm = perCall.size() % 2 ? perCall[mid] : (perCall[mid - 1] + perCall[mid]) / 2;
  return times;
}

// Whether the comma-separated `list` names `method`.
bool Named(std::string_view list, std::string_view method) {
  while (true) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == method) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// The bound rows, which --bounds runs after a workload's other rows, and
// of those the two it runs whether named or not.
bool IsBoundRow(std::string_view method) {
  return method == "read_bound" || method.starts_with("one_pass_bound");
}
bool IsProcessBound(std::string_view method) {
  return method == "read_bound" || method == "one_pass_bound";
}

void RunRow(const Workload& w, WorkloadKind kind, const Row& row, const Options& options) {
  const Runner runner = row.prepare();
  const Times times = Time(runner, options);
  const std::string problem = runner.check();
  if (!problem.empty()) RecordFailure(w.name + "/" + row.method + ": " + problem);
  std::printf("row\t%s\t%s\t%s\t%zu\t%.9g\t%.9g\t%s\n", w.name.c_str(), KindName(kind),
              row.method.c_str(), w.text.size(), times.cold, times.warm,
              problem.empty() ? "ok" : "FAILED");
  std::fflush(stdout);
}

void RunRows(const Workload& w, WorkloadKind kind,
             const std::vector<const qvx::SearchPathEntry*>& paths, const Options& options) {
  const std::vector<Row> rows = RowsFor(w, kind, paths);
  const auto selected = [&](const Row& row) {
    return (options.method.empty() || Named(options.method, row.method)) &&
           !(options.noForced && row.forcedPath);
  };
  bool any = false;
  for (const Row& row : rows) {
    if (!selected(row)) continue;
    any = true;
    if (!options.bounds || !IsBoundRow(row.method)) RunRow(w, kind, row, options);
  }
  if (!options.bounds || !any) return;
  // The bounds after the rest, so that the first row's cold figure stays
  // the process's first split; none for a workload that ran no row.
  for (const Row& row : rows) {
    if (IsBoundRow(row.method) && (IsProcessBound(row.method) || selected(row))) {
      RunRow(w, kind, row, options);
    }
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  const Options options = Parse(argc, argv);
  if (options.paths) {
    for (const qvx::SearchPathEntry* p : SupportedPaths(nullptr)) std::printf("%s\n", p->name);
    return 0;
  }
  const WorkloadSet workloads(options.textBytes, options.sweepMaxBytes,
                              options.list ? std::string_view("\n") : options.only);
  if (options.list) {
    for (const auto& [name, kind] : workloads.names())
      std::printf("%s\t%s\n", name.c_str(), KindName(kind));
    return 0;
  }
  const bool known =
      options.only.empty() || std::any_of(workloads.names().begin(), workloads.names().end(),
                                          [&](const auto& n) { return n.first == options.only; });
  if (!known) Usage(("no workload " + options.only + " (see --list)").c_str());

  std::printf("# split_harness: %zu-bit build, plug-in %s, large texts of %zu bytes\n",
              sizeof(void*) * 8, PluginFile().c_str(), options.textBytes);
  std::printf("paths");
  for (const qvx::SearchPathEntry* p : AllPaths()) std::printf("\t%s", p->name);
  std::printf("\n");
  const std::vector<const qvx::SearchPathEntry*> paths = SupportedPaths("# note: ");
  for (const Workload& w : workloads.large()) RunRows(w, WorkloadKind::kLarge, paths, options);
  for (const Workload& w : workloads.small()) RunRows(w, WorkloadKind::kSmall, paths, options);
  if (const Workload* w = workloads.perByte()) RunRows(*w, WorkloadKind::kPerByte, paths, options);
  for (const Workload& w : workloads.sweep()) RunRows(w, WorkloadKind::kSweep, paths, options);
  std::printf("# texts on 2 MiB pages: %zu of %zu bytes\n", largePageBytes.load(),
              largePageAsked.load());
  EndSession();  // the last host's balance check
  return ReportFailures("split_harness");
}

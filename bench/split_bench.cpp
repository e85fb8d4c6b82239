// The split benchmark under Google Benchmark (Linux): the rows of
// bench/rows.h on every workload, then the Item and join benchmarks. The
// same rows run on every target, the DLL under wine included, in
// split_harness; scripts/bench runs that one.
//
// Timed: one call of the row per iteration (see Runner::once). Every
// benchmark checks what it stored after its loop; any difference is
// reported at the end and makes the exit status non-zero.
//
// Own flags: --text_mib=N (default 64) or --text_kib=N, the size of each
// large text; --sweep_mib=N (default 256, 64 in 32-bit builds; 0 for
// none), the largest text of the size sweep (the CSV text at 1 KiB, 4 KiB,
// ... up to N MiB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchmark_failure.h"
#include "bench/forced_path_session.h"
#include "bench/item_join_bench.h"
#include "bench/rows.h"
#include "bench/summary_reporter.h"
#include "bench/workloads.h"

namespace bench {
namespace {

void Register(const Workload& w, WorkloadKind kind,
              const std::vector<const qvx::SearchPathEntry*>& paths) {
  const benchmark::TimeUnit unit = PerCall(kind)                 ? benchmark::kNanosecond
                                   : w.text.size() < 1024 * 1024 ? benchmark::kMicrosecond
                                                                 : benchmark::kMillisecond;
  for (Row& row : RowsFor(w, kind, paths)) {
    const std::string name = w.name + "/" + row.method;
    benchmark::RegisterBenchmark(name.c_str(), [&w, row, name](benchmark::State& state) {
      const Runner runner = row.prepare();
      for (auto _ : state) runner.once();
      state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w.text.size()));
      if (const std::string problem = runner.check(); !problem.empty()) {
        Fail(state, name + ": " + problem);
      }
    })->Unit(unit);
  }
}

struct Sizes {
  std::size_t textBytes = kDefaultTextBytes;
  std::size_t sweepMaxBytes = kDefaultSweepMaxBytes;
};

// Takes the own flags out of the arguments before the library sees them.
Sizes TakeSizes(int& argc, char** argv) {
  Sizes sizes;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string_view flag) {
      return std::strtoul(argv[i] + flag.size(), nullptr, 10);
    };
    if (arg.starts_with("--text_mib=")) {
      sizes.textBytes = value("--text_mib=") << 20;
    } else if (arg.starts_with("--text_kib=")) {
      sizes.textBytes = value("--text_kib=") << 10;
    } else if (arg.starts_with("--sweep_mib=")) {
      sizes.sweepMaxBytes = value("--sweep_mib=") << 20;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return sizes;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  const Sizes sizes = TakeSizes(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const std::vector<const qvx::SearchPathEntry*> paths = SupportedPaths("note: ");
  const WorkloadSet workloads(sizes.textBytes, sizes.sweepMaxBytes);
  std::printf("plug-in: %s\n", PluginFile().c_str());
  std::printf("%zu-bit build; each large text %zu bytes\n", sizeof(void*) * 8, sizes.textBytes);
  std::vector<std::string> columns;
  for (const Workload& w : workloads.large()) {
    std::printf("  %-17s delimiter of %zu byte(s), %lld occurrences\n", w.name.c_str(),
                w.delimiter.size(), static_cast<long long>(w.occurrences()));
    Register(w, WorkloadKind::kLarge, paths);
    columns.push_back(w.name);
  }
  for (const Workload& w : workloads.small()) {
    Register(w, WorkloadKind::kSmall, paths);
    columns.push_back(w.name);
  }
  Register(*workloads.perByte(), WorkloadKind::kPerByte, paths);
  columns.push_back(workloads.perByte()->name);
  for (const Workload& w : workloads.sweep()) {
    Register(w, WorkloadKind::kSweep, paths);
    columns.push_back(w.name);
  }
  // Last: their arrays of many strings stay with the session, and every
  // host entry the splits above make would pay for a larger ledger.
  RegisterItemAndJoinBenchmarks(sizes.textBytes, "", columns);
  std::fflush(stdout);

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  EndSession();  // the last host's balance check
  benchmark::Shutdown();
  reporter.PrintTables(columns, "plugin");

  if (ReportFailures("split_bench") != 0) return 1;
  std::printf("\nall splits stored the expected boundaries\n");
  return 0;
}

// Split benchmarks: the shipped plug-in, loaded through the host simulator
// once per search path, against anchors that store the same boundaries into
// the same kind of growing table, on the same generated texts.
//
// Timed: one Split call per iteration. Each Split starts by releasing the
// previous split's table and string locks (what Clear does), so the figure
// is split plus release, and the anchors free their previous table inside
// the timed loop too. The strings are made once, outside the timed region.
//
// Every benchmark compares what it stored with the expected boundaries
// after its loop; any difference is reported at the end and makes the exit
// status non-zero.
//
// Own flags: --text_mib=N (default 64) or --text_kib=N, the size of each
// large text; --sweep_mib=N (default 256, 64 in 32-bit builds; 0 for
// none), the largest text of the size sweep (the CSV text at 1 KiB, 4 KiB,
// ... up to N MiB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "bench/anchors.h"
#include "bench/failures.h"
#include "bench/forced_path_session.h"
#include "bench/item_join_bench.h"
#include "bench/summary_reporter.h"
#include "bench/workloads.h"
#include "split/search_paths.h"
#include "test_support/split_model.h"

namespace bench {
namespace {

using namespace qvx;  // the plug-in's scans, linked in for the scan-only rows

using PathInfo = SearchPathEntry;

struct AnchorInfo {
  const char* name;
  Anchor split;
};
constexpr AnchorInfo kAnchors[] = {
    {"byte_loop", SplitByteLoop}, {"memchr_memcmp", SplitMemchr},
    {"memmem", SplitMemmem},      {"string_view_find", SplitStringViewFind},
#if QVX_BENCH_HAVE_ABSL
    {"absl_StrSplit", SplitAbsl},
#endif
};

std::int32_t Length(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

// Bytes and occurrences for the output, and the comparison with what the
// split must have stored.
void Conclude(benchmark::State& state, const Workload& w, std::span<const std::int32_t> got,
              const std::string& who) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w.text.size()));
  state.counters["occurrences"] = static_cast<double>(got.empty() ? 0 : got.size() - 2);
  const std::vector<std::int32_t>& want = w.expected;
  if (got.size() == want.size() && std::equal(got.begin(), got.end(), want.begin())) return;
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  char detail[200];
  std::snprintf(detail, sizeof detail,
                "%zu entries where %zu were expected; first difference at entry %zu (%lld, not "
                "%lld)",
                got.size(), want.size(), at,
                at < got.size() ? static_cast<long long>(got[at]) : -1LL,
                at < want.size() ? static_cast<long long>(want[at]) : -1LL);
  Fail(state, w.name + "/" + who + ": " + detail);
}

void ReadBound(benchmark::State& state, const Workload& w) {
  for (auto _ : state) {
    std::uint64_t folded = ReadAll(w.text);
    benchmark::DoNotOptimize(folded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w.text.size()));
}

// The plug-in as the host calls it: the registered address, the instance
// first. `throughSimulator` goes through the simulator's generic call
// instead (name lookup, argument checks), to show what that adds.
void PluginSplit(benchmark::State& state, const Workload& w, const std::string& path,
                 bool throughSimulator) {
  ForcedPathSession& session = SessionFor(path);
  const auto [text, delimiter] = session.Strings(w.text, w.delimiter);
  bool allTrue = true;
  if (throughSimulator) {
    for (auto _ : state) {
      allTrue &= session.object()
                     .Call("Split", {sim::Arg::String(text), sim::Arg::String(delimiter)})
                     .boolean;
    }
  } else {
    const SplitFunction split = session.split();
    unsigned char* const instance = session.instance();
    for (auto _ : state) allTrue &= split(instance, text, delimiter) == 1;
  }
  const std::string who = "plugin " + path;
  if (!allTrue) {
    Fail(state, w.name + "/" + who + ": Split returned false");
    return;
  }
  // The table was read straight from the instance's data block; the host's
  // own view of the instance (the Count property, Item) must agree with it.
  const std::int32_t count = session.object().GetInteger("Count");
  if (count != session.Count()) {
    RecordFailure(w.name + "/" + who + ": the Count property is " + std::to_string(count) +
                  " but the data block says " + std::to_string(session.Count()));
  }
  for (const std::int32_t index : {std::int32_t{1}, count}) {
    const std::string item = session.object().Call("Item", {sim::Arg::Integer(index)}).text;
    if (item != model::ItemBytes(w.text, w.expected, w.delimiter.size(), index)) {
      RecordFailure(w.name + "/" + who + ": Item(" + std::to_string(index) + ") differs");
    }
  }
  Conclude(state, w, session.Boundaries(), who);
}

// The split without a delimiter: every byte an item, no table, so its cost
// is that of the call, whatever the length.
void PluginPerByte(benchmark::State& state, const Workload& w, const std::string& path) {
  ForcedPathSession& session = SessionFor(path);
  const sim::HostStr text = session.Strings(w.text, "").first;
  const SplitFunction split = session.split();
  unsigned char* const instance = session.instance();
  bool allTrue = true;
  for (auto _ : state) allTrue &= split(instance, text, nullptr) == 1;
  const std::string who = w.name + "/plugin " + path;
  if (!allTrue) RecordFailure(who + ": Split returned false");
  if (session.object().GetInteger("Count") != Length(w.text)) {
    RecordFailure(who + ": Count is not the text length");
  }
  if (session.object().Call("Item", {sim::Arg::Integer(2)}).text != w.text.substr(1, 1)) {
    RecordFailure(who + ": Item(2) is not the second byte");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w.text.size()));
}

// The plug-in's own scan, linked in, writing into a table allocated and
// touched beforehand: the search alone, without table growth or host calls.
void ScanOnly(benchmark::State& state, const Workload& w, const PathInfo& path) {
  std::vector<std::int32_t> table(w.expected.size());  // zero-filled: its pages are present
  const std::int32_t n = Length(w.text);
  const std::int32_t m = Length(w.delimiter);
  const auto capacity = static_cast<std::int32_t>(table.size() - 1);
  std::int32_t stored = 0;
  for (auto _ : state) {
    std::int64_t resume = 0;
    stored = path.scan(w.text.data(), 0, std::int64_t{n} - m, w.delimiter.data(), m,
                       table.data() + 1, capacity, &resume);
    table[static_cast<std::size_t>(stored) + 1] = n;
    benchmark::ClobberMemory();
  }
  Conclude(state, w,
           std::span<const std::int32_t>(table.data(), static_cast<std::size_t>(stored) + 2),
           std::string("scan ") + path.name);
}

// The plug-in's scan storing straight into the anchors' growing table
// (calloc, memcpy, free): the search plus table growth, without host calls.
void ScanGrowing(benchmark::State& state, const Workload& w, const PathInfo& path) {
  GrowingTable table;
  const std::int32_t n = Length(w.text);
  const std::int32_t m = Length(w.delimiter);
  const std::int64_t lastCandidate = std::int64_t{n} - m;
  for (auto _ : state) {
    table.Start();
    std::int64_t from = 0;
    while (from <= lastCandidate) {
      const std::int32_t room = table.room();
      const std::int32_t stored = path.scan(w.text.data(), from, lastCandidate, w.delimiter.data(),
                                            m, table.next(), room, &from);
      table.Commit(stored);
      if (stored < room) break;  // the scan reached the end of the text
    }
    table.Finish(n);
    benchmark::ClobberMemory();
  }
  Conclude(state, w, table.boundaries(), std::string("scan into growing table ") + path.name);
}

void AnchorSplit(benchmark::State& state, const Workload& w, const AnchorInfo& anchor) {
  GrowingTable table;
  for (auto _ : state) {
    anchor.split(w.text, w.delimiter, table);
    benchmark::ClobberMemory();
  }
  Conclude(state, w, table.boundaries(), anchor.name);
}

// A size of the sweep gets fewer rows than a workload: the read bound, the
// best plug-in path and the two anchors a user would otherwise reach for.
void RegisterSweep(const Workload& w, const PathInfo& best) {
  const auto name = [&](const std::string& method) { return w.name + "/" + method; };
  const benchmark::TimeUnit unit =
      w.text.size() < 1024 * 1024 ? benchmark::kMicrosecond : benchmark::kMillisecond;
  benchmark::RegisterBenchmark(name("read_bound").c_str(), [&w](benchmark::State& s) {
    ReadBound(s, w);
  })->Unit(unit);
  benchmark::RegisterBenchmark(
      name(std::string("plugin_") + best.name).c_str(),
      [&w, &best](benchmark::State& s) { PluginSplit(s, w, best.name, false); })
      ->Unit(unit);
  for (const AnchorInfo& a : kAnchors) {
    if (std::strcmp(a.name, "memchr_memcmp") != 0 && std::strcmp(a.name, "memmem") != 0) continue;
    benchmark::RegisterBenchmark(name(std::string("anchor_") + a.name).c_str(),
                                 [&w, &a](benchmark::State& s) { AnchorSplit(s, w, a); })
        ->Unit(unit);
  }
}

void Register(const Workload& w, const std::vector<const PathInfo*>& paths, bool small) {
  const auto name = [&](const std::string& method) { return w.name + "/" + method; };
  const benchmark::TimeUnit unit = small ? benchmark::kNanosecond : benchmark::kMillisecond;
  benchmark::RegisterBenchmark(name("read_bound").c_str(), [&w](benchmark::State& s) {
    ReadBound(s, w);
  })->Unit(unit);
  for (const PathInfo* p : paths) {
    benchmark::RegisterBenchmark(
        name(std::string("plugin_") + p->name).c_str(),
        [&w, p](benchmark::State& s) { PluginSplit(s, w, p->name, false); })
        ->Unit(unit);
  }
  if (small && !paths.empty()) {
    const PathInfo* best = paths.front();
    benchmark::RegisterBenchmark(
        name(std::string("plugin_") + best->name + "_sim_call").c_str(),
        [&w, best](benchmark::State& s) { PluginSplit(s, w, best->name, true); })
        ->Unit(unit);
  }
  for (const PathInfo* p : paths) {
    benchmark::RegisterBenchmark(name(std::string("scan_only_") + p->name).c_str(),
                                 [&w, p](benchmark::State& s) { ScanOnly(s, w, *p); })
        ->Unit(unit);
  }
  if (!paths.empty()) {
    const PathInfo* best = paths.front();
    benchmark::RegisterBenchmark(name(std::string("scan_growing_") + best->name).c_str(),
                                 [&w, best](benchmark::State& s) { ScanGrowing(s, w, *best); })
        ->Unit(unit);
  }
  for (const AnchorInfo& a : kAnchors) {
    benchmark::RegisterBenchmark(name(std::string("anchor_") + a.name).c_str(),
                                 [&w, &a](benchmark::State& s) { AnchorSplit(s, w, a); })
        ->Unit(unit);
  }
}

struct Sizes {
  std::size_t textBytes = 64u << 20;
  // A 32-bit process cannot hold a 256 MiB text, its copy, its table and
  // every other workload at once: its sweep stops at 64 MiB.
  std::size_t sweepMaxBytes = sizeof(void*) == 4 ? 64u << 20 : 256u << 20;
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

  // Fastest first: the table's first plug-in row is the processor's best.
  std::vector<const PathInfo*> paths;
  for (auto p = std::rbegin(kSearchPaths); p != std::rend(kSearchPaths); ++p) {
    if (SearchPathSupported(p->path)) {
      paths.push_back(&*p);
    } else {
      std::printf("note: this processor cannot run the %s path; it is left out\n", p->name);
    }
  }

  const WorkloadSet workloads(sizes.textBytes, sizes.sweepMaxBytes);
  std::printf("plug-in: %s\n", PluginFile().c_str());
  std::printf("%zu-bit build; each large text %zu bytes\n", sizeof(void*) * 8, sizes.textBytes);
  std::vector<std::string> columns;
  for (const Workload& w : workloads.large()) {
    std::printf("  %-14s delimiter of %zu byte(s), %lld occurrences\n", w.name.c_str(),
                w.delimiter.size(), static_cast<long long>(w.occurrences()));
    Register(w, paths, false);
    columns.push_back(w.name);
  }
  const Workload& small = workloads.small();
  std::printf("  %-14s %zu bytes, %lld occurrences\n", small.name.c_str(), small.text.size(),
              static_cast<long long>(small.occurrences()));
  Register(small, paths, true);
  columns.push_back(small.name);
  const Workload& perByte = workloads.perByte();
  for (const PathInfo* p : paths) {
    benchmark::RegisterBenchmark(
        (perByte.name + "/plugin_" + p->name).c_str(),
        [&perByte, p](benchmark::State& s) { PluginPerByte(s, perByte, p->name); })
        ->Unit(benchmark::kNanosecond);
  }
  columns.push_back(perByte.name);
  for (const Workload& w : workloads.sweep()) {
    if (paths.empty()) break;
    RegisterSweep(w, *paths.front());
    columns.push_back(w.name);
  }
  // Last: their arrays of many strings stay with the session, and every
  // host entry the splits above make would pay for a larger ledger.
  if (!paths.empty()) RegisterItemAndJoinBenchmarks(sizes.textBytes, paths.front()->name, columns);
  std::fflush(stdout);

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  EndSession();  // the last host's balance check
  benchmark::Shutdown();
  reporter.PrintTables(columns, paths.empty() ? "" : std::string("plugin_") + paths.front()->name);

  if (!Failures().empty()) {
    std::fprintf(stderr, "\nsplit_bench: %zu check(s) FAILED:\n", Failures().size());
    for (const std::string& f : Failures()) std::fprintf(stderr, "  %s\n", f.c_str());
    return 1;
  }
  std::printf("\nall splits stored the expected boundaries\n");
  return 0;
}

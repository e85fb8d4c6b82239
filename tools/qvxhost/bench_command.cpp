// qvxhost bench: times the plug-in's own split, called through the host
// simulator the way the host calls it, against a memchr loop on the same
// texts, and checks what both found against the reference model.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "simulator/string_pruning.h"
#include "test_support/split_model.h"
#include "tools/qvxhost/bench_texts.h"
#include "tools/qvxhost/commands.h"
#include "tools/qvxhost/crash_guard.h"
#include "tools/qvxhost/encoding_names.h"
#include "tools/qvxhost/help_text.h"
#include "tools/qvxhost/host_options.h"
#include "tools/qvxhost/item_output.h"
#include "tools/qvxhost/memchr_split.h"
#include "tools/qvxhost/tool_error.h"

#ifndef QVX_TARGET_NAME
// Lets the file compile when the build passes no target name; the first line bench prints then
// says "unknown".
#define QVX_TARGET_NAME "unknown"
#endif

namespace qvxhost {
namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so setting the system time during a run cannot stretch the result or turn
// it negative.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A megabyte here is 1e6 bytes although --size counts MiB: 16 MiB are 16,777,216 bytes, so 0.01 s
// gives 1677.7 MB/s. A time of zero, as a coarse clock may give for a tiny text, yields 0 instead
// of a division by zero.
double MegabytesPerSecond(std::size_t bytes, double seconds) {
  return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

// One line of the result table; both times are those of the fastest run, not a sum or a mean.
struct Row {
  std::int64_t items = 0;
  double pluginSeconds = 0;
  double memchrSeconds = 0;
};

// The memchr loop and the plug-in must both split as the model does: the
// same table from the loop; the same count, and the same bytes at the
// first, middle and last item, from the plug-in.
void CompareSplits(sim::Object& split, const BenchWorkload& workload, const std::string& text,
                   const std::vector<std::int32_t>& memchrBoundaries) {
  // Boundaries hold one entry more than there are items, hence the size() - 1 in the counts below.
  const std::vector<std::int32_t> boundaries = model::Boundaries(text, workload.delimiter);
  if (memchrBoundaries != boundaries) {
    PluginError(std::string("bench ") + workload.name + ": the memchr loop found " +
                std::to_string(memchrBoundaries.size() - 1) + " items, the reference model " +
                std::to_string(boundaries.size() - 1));
  }
  // The object still holds the result of the last timed run, so that run is the one checked.
  const std::int32_t count = split.GetInteger("Count");
  const auto expected = static_cast<std::int32_t>(boundaries.size() - 1);
  if (count != expected) {
    PluginError(std::string("bench ") + workload.name + ": the plug-in found " +
                std::to_string(count) + " items, the reference model " + std::to_string(expected));
  }
  // Item numbers start at 1. A count of 5 checks items 1, 2 and 5; with a count of 1 the middle
  // would be 0, so max lifts it to 1.
  for (const std::int32_t index : {1, std::max(1, count / 2), count}) {
    const sim::Result item = split.Call("Item", {sim::Arg::Integer(index)});
    const std::string want(model::ItemBytes(text, boundaries, workload.delimiter.size(), index));
    if (item.text != want) {
      // Both texts are cut to 40 bytes to keep the message short, and JsonString makes line ends
      // and stray bytes visible in it.
      PluginError(std::string("bench ") + workload.name + ": item " + std::to_string(index) +
                  " is " + JsonString(item.text.substr(0, 40)) + ", the reference model's " +
                  JsonString(want.substr(0, 40)));
    }
  }
}

// Times both splitters on one text and keeps the fastest run of each, the one least disturbed by
// other work. `runs` must be at least 1, which RunBench ensures: with 0 there would be no
// boundaries to compare and the start values would be left as times.
Row Measure(sim::Host& host, const BenchWorkload& workload, std::size_t bytes, int runs) {
  const std::string text = workload.make(bytes);
  Row row;

  std::vector<std::int32_t> boundaries;
  // Far above the time of a real run, so the first run replaces it.
  row.memchrSeconds = 1e30;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    boundaries = MemchrBoundaries(text, workload.delimiter);
    row.memchrSeconds = std::min(row.memchrSeconds, SecondsSince(start));
  }

  // The host strings are made once, before the clock starts, so that copying the text does not
  // count as splitting time.
  const sim::HostStr hostText = host.NewString(text, kEncodingUTF8);
  const sim::HostStr hostDelimiter = host.NewString(workload.delimiter, kEncodingUTF8);
  sim::Object& split = host.New("SplitQVX");
  row.pluginSeconds = 1e30;
  {
    // The block limits the phase: a crash in Split or in the comparison names this workload, and
    // the outer phase is back before the cleanup.
    Phase phase(std::string("running SplitQVX.Split on the ") + workload.name + " text");
    for (int run = 0; run < runs; ++run) {
      const Clock::time_point start = Clock::now();
      const sim::Result result =
          split.Call("Split", {sim::Arg::String(hostText), sim::Arg::String(hostDelimiter)});
      // The time is taken before the result is looked at, and the comparison waits until after the
      // loop, so no checking is timed.
      row.pluginSeconds = std::min(row.pluginSeconds, SecondsSince(start));
      if (!result.boolean) PluginError("SplitQVX.Split returned false: it ran out of memory");
    }
    CompareSplits(split, workload, text, boundaries);
  }
  // Has to be read before Destroy ends the object.
  row.items = split.GetInteger("Count");
  split.Destroy();
  host.Release(hostText);
  host.Release(hostDelimiter);
  sim::ForgetDeadStrings();  // the text's copies go now, not at the end
  return row;
}

}  // namespace

// Settles the whole command line before it loads the plug-in, so a usage error costs no loading
// time. The table is then printed row by row, with the workload descriptions below it.
int RunBench(const Words& words) {
  std::vector<KnownOption> known = SharedHostOptions();
  known.push_back({"size", true});
  known.push_back({"runs", true});
  known.push_back({"help", false, 'h'});
  const Arguments arguments("bench", words, known);
  // Must come before the other checks: with --help present, Arguments accepts an otherwise faulty
  // command line. Past this point an option that is present also has its value.
  if (arguments.Has("help")) {
    PrintHelp("bench");
    return kExitOk;
  }
  if (!arguments.positionals().empty()) {
    UsageError("bench takes no arguments, only options (see qvxhost bench --help)");
  }
  const double mib =
      arguments.Has("size") ? NumberOption("size", *arguments.Value("size"), 0.001, 1024) : 16;
  const int runs =
      arguments.Has("runs") ? WholeNumberOption("runs", *arguments.Value("runs"), 1, 1000) : 5;
  // The cast drops part of a byte: --size 0.001 is 1048.576, so 1048 bytes.
  const auto bytes = static_cast<std::size_t>(mib * 1024 * 1024);

  LoadedPlugin plugin(LoadOptionsFrom(arguments));
  // Measure calls Split by name with two strings, so this declaration is required before anything
  // is timed or printed.
  plugin.RequireMethod("method SplitQVX.", plugin.RequireClass("SplitQVX").methods,
                       "Split(searchin as string, searchfor as string) as boolean");
  // An empty variable is shown like an unset one.
  const char* forced = std::getenv("QVX_SEARCH_PATH");
  std::printf("qvxhost bench on %s: %s\n", QVX_TARGET_NAME, plugin.file().c_str());
  std::printf("texts of %g MiB, best of %d run(s), search path: %s\n", mib, runs,
              forced != nullptr && *forced != '\0' ? forced : "the processor's best");
  std::printf("MB/s counts 1,000,000 bytes; ratio = plug-in MB/s / memchr loop MB/s\n\n");
  std::printf("%-8s %-28s %10s %13s %12s %7s\n", "workload", "delimiter", "items", "plug-in MB/s",
              "memchr MB/s", "ratio");
  for (const BenchWorkload& workload : BenchWorkloads()) {
    const Row row = Measure(plugin.host(), workload, bytes, runs);
    // Hides the LoadedPlugin of the same name for the rest of the loop body, so host() has to be
    // called before this line.
    const double plugin = MegabytesPerSecond(bytes, row.pluginSeconds);
    const double memchrLoop = MegabytesPerSecond(bytes, row.memchrSeconds);
    std::printf("%-8s %-28s %10lld %13.1f %12.1f %6.2fx\n", workload.name,
                JsonString(workload.delimiter).c_str(), static_cast<long long>(row.items), plugin,
                memchrLoop, memchrLoop > 0 ? plugin / memchrLoop : 0.0);
    // Shows each row as soon as it is measured. It also saves the rows from a later crash, since
    // the crash guard ends the process without flushing stdout.
    std::fflush(stdout);
  }
  std::printf("\n");
  for (const BenchWorkload& workload : BenchWorkloads()) {
    std::printf("%-8s %s\n", workload.name, workload.description);
  }
  // Comes after the table, so a failure raised here does not cost the measurements.
  plugin.FinishOrFail();
  return kExitOk;
}

}  // namespace qvxhost

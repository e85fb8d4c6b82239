// The soak: randomized splits, items, clears and joins on many threads for
// as long as asked, every result checked against the model, in one Host for
// the whole run, with the plug-in's allocations counted on every thread.
//
//   soak --minutes N | --seconds N  [--threads T] [--report-seconds S] [--seed X]
//
// Each thread first runs every case on each of its instances (the warm-up);
// then, the threads parked, the baseline is taken: every instance holds a
// table and every thread's heap arena exists. From there the threads run
// until the time is up, counted from the start of the warm-up, and stop; the
// end is taken parked as well, and held against the baseline:
//
// - the strings the host holds and the plug-in's blocks (the allocation
//   ledger), within what the instances and the threads' calls in flight can
//   hold beyond the baseline; held every second while the threads run too,
//   so a leak ends the run within seconds;
// - the plug-in's bytes held, resident memory (on Linux net of the free
//   heap blocks the C library keeps), address space and the C library's
//   heap in use (Linux), within 5 % or 8 MiB of the baseline, whichever is
//   more (the process's figures not under ThreadSanitizer,
//   whose own memory swings);
//
// then the balance check, and every block of the plug-in given back once
// its instances are gone. It prints the figures at the start, at the
// baseline, at every report (each minute by default) and at the end, and
// exits non-zero on a mismatch, a figure beyond its bound, an imbalance or
// a block kept. A watchdog ends the process (exit 1) when it is not done 30 s
// after the time is up: the run ends on time whatever the plug-in does,
// even when a call into it never returns.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <malloc.h>
#endif

#include "simulator/host_simulator.h"
#include "simulator/string_pruning.h"
#include "test_support/start_line.h"
#include "tests/process_memory.h"
#include "tests/threaded_workload.h"

namespace {

// Under ThreadSanitizer resident memory is mostly the sanitizer's own (its
// shadow of every byte touched, given back when it decides), and swings by
// tens of MiB from one minute to the next: the process's figures are held
// by the uninstrumented builds' soaks, and this one only prints them.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVX_SOAK_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QVX_SOAK_UNDER_TSAN 1
#endif
#ifdef QVX_SOAK_UNDER_TSAN
constexpr bool kProcessMemoryHeld = false;
#else
constexpr bool kProcessMemoryHeld = true;
#endif

using Clock = std::chrono::steady_clock;

constexpr int kInstancesPerThread = 3;
constexpr int kExchangedInstances = 2;
constexpr auto kGrace = std::chrono::seconds(30);
constexpr std::size_t kBalanceLinesShown = 20;

struct Settings {
  long seconds = 60;
  int threads = 8;
  long reportSeconds = 60;
  std::uint64_t seed = 19;
};

constexpr const char* kUsage =
    "usage: soak --minutes N | --seconds N [--threads T] [--report-seconds S] [--seed X]\n";

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "soak: %s\n%s", why, kUsage);
  std::exit(2);
}

Settings Parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::printf("%s", kUsage);
      std::exit(0);
    }
    if (i + 1 >= argc) Usage(("a value is missing after " + option).c_str());
    const char* value = argv[++i];
    char* end = nullptr;
    const long long number = std::strtoll(value, &end, 10);
    if (end == value || *end != '\0' || number < 1) Usage(("bad value for " + option).c_str());
    if (option == "--minutes") {
      s.seconds = static_cast<long>(number) * 60;
    } else if (option == "--seconds") {
      s.seconds = static_cast<long>(number);
    } else if (option == "--threads") {
      s.threads = static_cast<int>(number);
    } else if (option == "--report-seconds") {
      s.reportSeconds = static_cast<long>(number);
    } else if (option == "--seed") {
      s.seed = static_cast<std::uint64_t>(number);
    } else {
      Usage(("unknown option " + option).c_str());
    }
  }
  return s;
}

double MiB(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Everything a report shows.
struct Figures {
  std::uint64_t operations = 0;
  std::uint64_t mismatches = 0;
  std::size_t strings = 0;      // strings someone holds a reference on
  std::size_t blocks = 0;       // the plug-in's blocks and mappings held
  std::size_t pluginBytes = 0;  // their bytes
  threaded::ProcessMemory memory;
};

Figures Measure(const std::vector<threaded::Tally>& tallies, const sim::Host& host) {
  Figures f;
  for (const threaded::Tally& tally : tallies) {
    f.operations += tally.operations.load(std::memory_order_relaxed);
    f.mismatches += tally.mismatches.load(std::memory_order_relaxed);
  }
  f.strings = host.HeldStringCount();
  f.blocks = host.LiveAllocationCount();
  f.pluginBytes = host.LiveAllocatedBytes();
  f.memory = threaded::MeasureProcessMemory();
  return f;
}

void Print(const char* when, const Figures& f) {
  std::printf("%-11s operations %11" PRIu64 "  mismatches %" PRIu64
              "  strings held %5zu  plug-in blocks %4zu (%5.1f MiB)  resident %6.1f MiB  address "
              "space %7.1f MiB",
              when, f.operations, f.mismatches, f.strings, f.blocks, MiB(f.pluginBytes),
              MiB(f.memory.residentBytes), MiB(f.memory.addressSpaceBytes));
  if (f.memory.heapInUseBytes > 0)
    std::printf("  heap in use %5.1f MiB  free %5.1f MiB", MiB(f.memory.heapInUseBytes),
                MiB(f.memory.heapFreeBytes));
  std::printf("\n");
  std::fflush(stdout);
}

// The bounds against the baseline. A count may rise by what the calls in
// flight hold (a thread's item, its join's buffer and result, a table and
// the one it grows into) and by what an instance can hold beyond the table
// it held at the baseline (a space string of a one-argument split, a
// mapping in two parts); memory by 5 % or 8 MiB, whichever is more.
struct Bounds {
  std::size_t strings;
  std::size_t blocks;
};

Bounds CountBounds(const Figures& baseline, int threads) {
  const std::size_t instances =
      static_cast<std::size_t>(threads * kInstancesPerThread + kExchangedInstances);
  const std::size_t inFlight = 4 * static_cast<std::size_t>(threads);
  return {baseline.strings + 2 * instances + inFlight, baseline.blocks + instances + inFlight};
}

std::size_t MemoryBound(std::size_t baseline) {
  return baseline + std::max<std::size_t>(baseline / 20, std::size_t{8} << 20);
}

// Holds `now` to `bound`; prints what and by how much when it is past it.
bool Held(const char* what, std::size_t baseline, std::size_t now, std::size_t bound, bool bytes) {
  if (now <= bound) return true;
  if (bytes) {
    std::printf("BEYOND THE BOUND: %s %.1f MiB, the baseline %.1f MiB, the bound %.1f MiB\n", what,
                MiB(now), MiB(baseline), MiB(bound));
  } else {
    std::printf("BEYOND THE BOUND: %s %zu, the baseline %zu, the bound %zu\n", what, now, baseline,
                bound);
  }
  return false;
}

bool CountsHeld(const Figures& baseline, const Figures& now, const Bounds& bounds) {
  const bool strings = Held("strings held", baseline.strings, now.strings, bounds.strings, false);
  const bool blocks = Held("plug-in blocks", baseline.blocks, now.blocks, bounds.blocks, false);
  return strings && blocks;
}

bool MemoryHeld(const Figures& baseline, const Figures& now) {
  bool held = Held("plug-in bytes", baseline.pluginBytes, now.pluginBytes,
                   MemoryBound(baseline.pluginBytes), true);
  if (!kProcessMemoryHeld) return held;
  const threaded::ProcessMemory& a = baseline.memory;
  const threaded::ProcessMemory& b = now.memory;
  // Resident memory net of the free heap blocks the C library keeps: those
  // swing with the arenas of the threads' last calls, while a leak shows in
  // the heap in use, held below, and in the pages of the plug-in's blocks.
  const std::size_t residentThen = a.residentBytes - std::min(a.heapFreeBytes, a.residentBytes);
  const std::size_t residentNow = b.residentBytes - std::min(b.heapFreeBytes, b.residentBytes);
  held = Held(a.heapFreeBytes + b.heapFreeBytes > 0 ? "resident net of the heap's free blocks"
                                                    : "resident",
              residentThen, residentNow, MemoryBound(residentThen), true) &&
         held;
  held = Held("address space", a.addressSpaceBytes, b.addressSpaceBytes,
              MemoryBound(a.addressSpaceBytes), true) &&
         held;
  if (a.heapInUseBytes > 0) {
    held = Held("heap in use", a.heapInUseBytes, b.heapInUseBytes, MemoryBound(a.heapInUseBytes),
                true) &&
           held;
  }
  return held;
}

double Megabytes(std::size_t to, std::size_t from) { return MiB(to) - MiB(from); }

void PrintGrowth(const Figures& baseline, const Figures& end) {
  std::printf(
      "growth from the baseline: strings held %+lld, plug-in blocks %+lld (%+.1f MiB), "
      "resident %+.1f MiB, address space %+.1f MiB",
      static_cast<long long>(end.strings) - static_cast<long long>(baseline.strings),
      static_cast<long long>(end.blocks) - static_cast<long long>(baseline.blocks),
      Megabytes(end.pluginBytes, baseline.pluginBytes),
      Megabytes(end.memory.residentBytes, baseline.memory.residentBytes),
      Megabytes(end.memory.addressSpaceBytes, baseline.memory.addressSpaceBytes));
  if (baseline.memory.heapInUseBytes > 0) {
    std::printf(", heap in use %+.1f MiB",
                Megabytes(end.memory.heapInUseBytes, baseline.memory.heapInUseBytes));
  }
  std::printf("%s\n",
              kProcessMemoryHeld ? "" : " (the process's figures not held under ThreadSanitizer)");
}

// Prints the first lines of a balance report and how many more there are.
void PrintLines(const std::string& report) {
  std::size_t shown = 0;
  std::size_t lines = 0;
  std::size_t from = 0;
  while (from < report.size()) {
    std::size_t end = report.find('\n', from);
    if (end == std::string::npos) end = report.size();
    if (shown < kBalanceLinesShown) {
      std::printf("  %.*s\n", static_cast<int>(end - from), report.c_str() + from);
      ++shown;
    }
    ++lines;
    from = end + 1;
  }
  if (lines > shown) std::printf("  ... and %zu more\n", lines - shown);
}

// The C library's heap on Linux raises its trim and mapping thresholds each
// time a large block is freed, after which every thread's arena may keep
// megabytes it no longer uses: resident memory that climbs for an hour with
// the blocks in use flat. Fixed thresholds keep the heap giving back what is
// freed, so that what stays resident is what is held.
void KeepTheHeapTrimmed() {
#ifndef _WIN32
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

// Dead strings and freed arrays forgotten: what stays is what is held.
void Prune(sim::Host& host) {
  sim::ForgetDeadStrings();
  host.ForgetFreedArrays();
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = Parse(argc, argv);
  KeepTheHeapTrimmed();
  std::printf("soak: %d threads, %ld s, report every %ld s, seed %" PRIu64 "\n", settings.threads,
              settings.seconds, settings.reportSeconds, settings.seed);

  sim::Host host;
  if (!host.loaded()) {
    std::fprintf(stderr, "soak: the plug-in did not load: %s\n", host.loadError().c_str());
    return 1;
  }
  std::printf("plug-in: %s\n", host.pluginPath().c_str());
  const std::string intercepted = host.InterceptAllocations();
  if (!intercepted.empty()) {
    std::fprintf(stderr, "soak: the plug-in's allocations cannot be counted: %s\n",
                 intercepted.c_str());
    return 1;
  }
  const threaded::Pools pools = threaded::MakePools(host, settings.seed);
  threaded::Exchange exchange;
  // One tally more than threads: the exchanged instances' warm-up, here.
  std::vector<threaded::Tally> tallies(static_cast<std::size_t>(settings.threads) + 1);
  std::vector<std::unique_ptr<threaded::Worker>> workers;
  for (int t = 0; t < settings.threads; ++t) {
    workers.push_back(std::make_unique<threaded::Worker>(
        host, pools, exchange, tallies[static_cast<std::size_t>(t)], settings.seed * 1000 + t,
        threaded::Mix{}));
    workers.back()->MakeInstances(kInstancesPerThread);
  }
  Print("at start:", Measure(tallies, host));

  threaded::Worker exchanged(host, pools, exchange, tallies.back(), settings.seed * 1000 + 999,
                             threaded::Mix{});
  exchanged.MakeInstances(kExchangedInstances);
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  threads::StartLine go(settings.threads + 1);
  threads::StartLine warmed(settings.threads + 1);
  threads::StartLine resume(settings.threads + 1);
  std::vector<std::thread> threads;
  for (auto& worker : workers) {
    threads.emplace_back([&, w = worker.get()] {
      go.ArriveAndWait();
      w->RunEveryCase();
      warmed.ArriveAndWait();
      resume.ArriveAndWait();
      while (!stop.load(std::memory_order_relaxed)) w->Step();
    });
  }
  go.ArriveAndWait();
  const auto began = Clock::now();
  const auto deadline = began + std::chrono::seconds(settings.seconds);
  std::thread watchdog([&] {
    while (!done.load(std::memory_order_acquire)) {
      if (Clock::now() > deadline + kGrace) {
        std::printf(
            "soak: FAILED: not done %lld s after the end (a call into the plug-in that "
            "does not return?)\n",
            static_cast<long long>(kGrace.count()));
        std::fflush(stdout);
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  exchanged.RunEveryCase();
  for (const threaded::Instance& instance : exchanged.instances()) exchange.Add(instance);
  warmed.ArriveAndWait();
  Prune(host);
  const Figures baseline = Measure(tallies, host);
  Print("baseline:", baseline);
  const Bounds bounds = CountBounds(baseline, settings.threads);
  resume.ArriveAndWait();

  // Dead strings and freed arrays are forgotten ten times a second while
  // the workers run (the joins' results alone would otherwise pile up
  // hundreds of MiB between two prunes); the counts are held every second.
  // Everything is scheduled by the clock, so a slow prune never delays the
  // end.
  int status = 0;
  const std::chrono::seconds report(settings.reportSeconds);
  auto nextReport = began + report;
  while (nextReport <= Clock::now()) nextReport += report;
  auto nextCheck = Clock::now() + std::chrono::seconds(1);
  auto nextPrune = Clock::now();
  while (status == 0) {
    nextPrune += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(std::min(nextPrune, deadline));
    const auto now = Clock::now();
    if (now >= deadline) break;
    Prune(host);
    if (nextPrune < now) nextPrune = now;
    const bool reportDue = now >= nextReport;
    if (!reportDue && now < nextCheck) continue;
    const Figures figures = Measure(tallies, host);
    if (reportDue) {
      const long second = static_cast<long>(
          std::chrono::duration_cast<std::chrono::seconds>(nextReport - began).count());
      char when[32];
      if (settings.reportSeconds % 60 == 0) {
        std::snprintf(when, sizeof when, "minute %ld:", second / 60);
      } else {
        std::snprintf(when, sizeof when, "%ld s:", second);
      }
      Print(when, figures);
      while (nextReport <= now) nextReport += report;
    }
    nextCheck = now + std::chrono::seconds(1);
    if (figures.mismatches > 0 || !CountsHeld(baseline, figures, bounds)) {
      if (!reportDue) Print("then:", figures);
      status = 1;
    }
  }

  stop.store(true, std::memory_order_relaxed);
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  Prune(host);
  const Figures end = Measure(tallies, host);
  Print("at end:", end);
  std::printf("rate: %.0f operations/s over %.0f s\n",
              static_cast<double>(end.operations) / seconds, seconds);

  if (end.mismatches > 0) {
    status = 1;
    std::printf("MISMATCHES: %" PRIu64 "\n", end.mismatches);
    for (const auto& worker : workers) {
      if (!worker->firstMismatch().empty()) std::printf("  %s\n", worker->firstMismatch().c_str());
    }
  }
  PrintGrowth(baseline, end);
  const bool countsHeld = CountsHeld(baseline, end, bounds);
  const bool memoryHeld = MemoryHeld(baseline, end);
  if (!countsHeld || !memoryHeld) status = 1;
  std::printf("bounds: %s\n", countsHeld && memoryHeld ? "held" : "BROKEN");

  const std::string balance = host.Finish();
  std::printf("string balance: %s\n", balance.empty() ? "exact" : "BROKEN");
  if (!balance.empty()) {
    PrintLines(balance);
    status = 1;
  }
  const std::string blocks = host.AllocationBalance();
  std::printf("allocation balance: %s (%" PRIu64 " allocation calls on every thread)\n",
              blocks.empty() ? "exact" : "BROKEN", host.AllocationCallsOnEveryThread());
  if (!blocks.empty()) {
    PrintLines(blocks);
    status = 1;
  }
  done.store(true, std::memory_order_release);
  watchdog.join();
  std::printf("soak: %s\n", status == 0 ? "passed" : "FAILED");
  return status;
}

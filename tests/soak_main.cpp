// The soak: randomized splits, items, clears and joins on many threads for
// as long as asked, every result checked against the model, in one Host for
// the whole run.
//
//   soak --minutes N | --seconds N  [--threads T] [--report-seconds S] [--seed X]
//
// It prints the operations done, the mismatches, the strings held and the
// process's resident memory and address space at the start, at every report
// (each minute by default) and at the end, then the balance check. It exits
// non-zero on a mismatch, an imbalance, or growth past the bound: at the end
// resident memory and address space must be within 5 % (or 8 MiB, whichever
// is more) of the first report's, taken once the pools and the first large
// tables exist (not under ThreadSanitizer, whose own memory swings).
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
// tens of MiB from one minute to the next: the bound is held by the
// uninstrumented builds' soaks, and this one only prints the figures.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVX_SOAK_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QVX_SOAK_UNDER_TSAN 1
#endif
#ifdef QVX_SOAK_UNDER_TSAN
constexpr bool kMemoryBoundHolds = false;
#else
constexpr bool kMemoryBoundHolds = true;
#endif

struct Settings {
  long seconds = 60;
  int threads = 8;
  long reportSeconds = 60;
  std::uint64_t seed = 19;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "soak: %s\nusage: soak --minutes N | --seconds N [--threads T] "
               "[--report-seconds S] [--seed X]\n",
               why);
  std::exit(2);
}

Settings Parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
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

struct Totals {
  std::uint64_t operations = 0;
  std::uint64_t mismatches = 0;
};

Totals Sum(const std::vector<threaded::Tally>& tallies) {
  Totals t;
  for (const threaded::Tally& tally : tallies) {
    t.operations += tally.operations.load(std::memory_order_relaxed);
    t.mismatches += tally.mismatches.load(std::memory_order_relaxed);
  }
  return t;
}

threaded::ProcessMemory Report(const char* when, const Totals& totals, const sim::Host& host) {
  const threaded::ProcessMemory memory = threaded::MeasureProcessMemory();
  std::printf("%-11s operations %12" PRIu64 "  mismatches %" PRIu64
              "  strings held %6zu  resident %8.1f MiB  address space %8.1f MiB",
              when, totals.operations, totals.mismatches, host.HeldStringCount(),
              MiB(memory.residentBytes), MiB(memory.addressSpaceBytes));
  if (memory.heapInUseBytes > 0) std::printf("  heap in use %6.1f MiB", MiB(memory.heapInUseBytes));
  std::printf("\n");
  std::fflush(stdout);
  return memory;
}

// Whether `now` stays within 5 % or 8 MiB (whichever is more) of `first`.
bool WithinBound(std::size_t first, std::size_t now) {
  const std::size_t slack = std::max<std::size_t>(first / 20, std::size_t{8} << 20);
  return now <= first + slack;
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
  const threaded::Pools pools = threaded::MakePools(host, settings.seed);
  threaded::Exchange exchange;
  std::vector<threaded::Tally> tallies(static_cast<std::size_t>(settings.threads));
  std::vector<std::unique_ptr<threaded::Worker>> workers;
  for (int t = 0; t < settings.threads; ++t) {
    workers.push_back(std::make_unique<threaded::Worker>(
        host, pools, exchange, tallies[static_cast<std::size_t>(t)], settings.seed * 1000 + t,
        threaded::Mix{}));
    workers.back()->MakeInstances(3);
  }
  for (int i = 0; i < 2; ++i) exchange.Add(threaded::Instance{&host.New("SplitQVX")});

  const threaded::ProcessMemory start = Report("at start:", Sum(tallies), host);
  std::atomic<bool> stop{false};
  threads::StartLine go(settings.threads + 1);
  std::vector<std::thread> threads;
  for (auto& worker : workers) {
    threads.emplace_back([&, w = worker.get()] {
      go.ArriveAndWait();
      while (!stop.load(std::memory_order_relaxed)) w->Step();
    });
  }
  go.ArriveAndWait();

  // Dead strings and freed arrays are forgotten ten times a second, while
  // the workers run, so that what stays is what is held (the joins' results
  // alone would otherwise pile up hundreds of MiB between two prunes).
  const auto began = std::chrono::steady_clock::now();
  threaded::ProcessMemory first{};
  bool haveFirst = false;
  for (long tick = 1; tick <= settings.seconds * 10; ++tick) {
    std::this_thread::sleep_until(began + std::chrono::milliseconds(100 * tick));
    sim::ForgetDeadStrings();
    host.ForgetFreedArrays();
    if (Sum(tallies).mismatches > 0) break;
    const long second = tick / 10;
    if (tick % 10 != 0 || second % settings.reportSeconds != 0 || second == settings.seconds) {
      continue;
    }
    char when[32];
    if (settings.reportSeconds % 60 == 0) {
      std::snprintf(when, sizeof when, "minute %ld:", second / 60);
    } else {
      std::snprintf(when, sizeof when, "%ld s:", second);
    }
    const threaded::ProcessMemory now = Report(when, Sum(tallies), host);
    if (!haveFirst) {
      first = now;
      haveFirst = true;
    }
  }
  stop.store(true, std::memory_order_relaxed);
  for (std::thread& thread : threads) thread.join();
  sim::ForgetDeadStrings();
  host.ForgetFreedArrays();
  const Totals totals = Sum(tallies);
  const threaded::ProcessMemory end = Report("at end:", totals, host);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("rate: %.0f operations/s over %.0f s\n",
              static_cast<double>(totals.operations) / seconds, seconds);

  int status = 0;
  if (totals.mismatches > 0) {
    status = 1;
    std::printf("MISMATCHES: %" PRIu64 "\n", totals.mismatches);
    for (const auto& worker : workers) {
      if (!worker->firstMismatch().empty()) std::printf("  %s\n", worker->firstMismatch().c_str());
    }
  }
  if (!haveFirst) first = start;
  const bool flat = WithinBound(first.residentBytes, end.residentBytes) &&
                    WithinBound(first.addressSpaceBytes, end.addressSpaceBytes);
  std::printf("growth from the first report: resident %+.1f MiB, address space %+.1f MiB: %s\n",
              MiB(end.residentBytes) - MiB(first.residentBytes),
              MiB(end.addressSpaceBytes) - MiB(first.addressSpaceBytes),
              !kMemoryBoundHolds ? "not held under ThreadSanitizer (its own memory swings)"
              : flat             ? "within the bound"
                                 : "BEYOND THE BOUND (5 % or 8 MiB)");
  if (!flat && kMemoryBoundHolds) status = 1;
  const std::string balance = host.Finish();
  std::printf("string balance: %s\n", balance.empty() ? "exact" : "BROKEN");
  if (!balance.empty()) {
    std::printf("%s\n", balance.c_str());
    status = 1;
  }
  std::printf("soak: %s\n", status == 0 ? "passed" : "FAILED");
  return status;
}

// Splits on 1, 2, 4 and 8 threads at once: how the plug-in's aggregate
// throughput grows with threads, against a memchr loop run the same way.
//
//   split_scaling [--sizes-mib 1,16,64] [--threads 1,2,4,8] [--repetitions 3]
//                 [--seconds 0.3] [--output FILE]
//
// Each thread has its own copy of the text, and for the plug-in its own host
// string and SplitQVX instance (for the anchor its own growing table); all
// start together from a start line and split their text the same number of
// times. A measurement is the bytes split by all threads over the time from
// the start line to the last thread's end. The plug-in and the anchors are
// measured by turns, the median of the repetitions kept. The memchr anchor
// pays what the memory and the allocator cost every split, so where the
// plug-in's ratio of the most threads over one falls below the anchor's,
// the difference is the plug-in's own (each verdict line says so). The
// second anchor, on Linux, maps its table afresh per split as the plug-in
// does: whether the difference is the address space's.
//
// Workloads: csv_comma and dense_comma at each size, small100_comma (the
// first 100 bytes of the CSV text). The exit status is non-zero when a split
// counted other items than the model.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/anchors.h"
#include "bench/growing_table.h"
#include "simulator/host_simulator.h"
#include "simulator/string_pruning.h"
#include "test_support/split_model.h"
#include "test_support/text_generators.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::vector<std::size_t> sizesMib = {1, 16, 64};
  std::vector<int> threads = {1, 2, 4, 8};
  int repetitions = 3;
  double seconds = 0.3;  // what one thread's splits of one measurement take, about
  std::string output;
};

std::vector<long> ParseList(const char* text) {
  std::vector<long> values;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p || v < 1) {
      std::fprintf(stderr, "split_scaling: bad list %s\n", text);
      std::exit(2);
    }
    values.push_back(v);
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') {
      std::fprintf(stderr, "split_scaling: bad list %s\n", text);
      std::exit(2);
    }
  }
  return values;
}

Settings Parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--sizes-mib") {
      s.sizesMib.clear();
      for (long v : ParseList(value)) s.sizesMib.push_back(static_cast<std::size_t>(v));
    } else if (option == "--threads") {
      s.threads.clear();
      for (long v : ParseList(value)) s.threads.push_back(static_cast<int>(v));
    } else if (option == "--repetitions") {
      s.repetitions = std::max(1, std::atoi(value));
    } else if (option == "--seconds") {
      s.seconds = std::atof(value);
    } else if (option == "--output") {
      s.output = value;
    } else {
      std::fprintf(stderr, "split_scaling: unknown option %s\n", option.c_str());
      std::exit(2);
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "split_scaling: a value is missing after %s\n", argv[argc - 1]);
    std::exit(2);
  }
  return s;
}

struct Workload {
  std::string name;
  std::string text;
  std::string delimiter;
  std::int32_t count = 0;      // the model's item count
  std::size_t tableBytes = 0;  // the growing table's final block, for the mapped anchor
};

// What splits: the plug-in; the memchr loop into its growing table (heap
// blocks, which the C library keeps and hands out again); on Linux also the
// memchr loop into a table mapped afresh for each split and unmapped after
// it, as a split's own table is: what the process's address-space changes
// cost, without the plug-in.
// And a read of every byte of the text, no split at all: what the memory
// gives to that many threads at once.
enum Arm { kPlugin, kAnchor, kReadAll, kMappedAnchor };
#ifdef _WIN32
constexpr Arm kArms[] = {kPlugin, kAnchor, kReadAll};
#else
constexpr Arm kArms[] = {kPlugin, kAnchor, kReadAll, kMappedAnchor};
#endif
constexpr const char* kArmNames[] = {"plug-in", "memchr", "read only", "memchr, mapped table"};
constexpr std::size_t kArmCount = std::size(kArms);

#ifndef _WIN32
// The memchr loop storing the offsets of `delimiter` (one byte) into a
// mapping of `tableBytes`, made for this split and unmapped after it;
// returns the item count.
std::int32_t SplitIntoFreshMapping(std::string_view text, char delimiter, std::size_t tableBytes) {
  void* pages =
      mmap(nullptr, tableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return -1;
  auto* table = static_cast<std::int32_t*>(pages);
  std::int32_t count = 1;  // entry 0 is 0
  const char* const t = text.data();
  const char* const end = t + text.size();
  for (const char* p = t; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, delimiter, static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    table[count++] = static_cast<std::int32_t>(p - t);
  }
  table[count] = static_cast<std::int32_t>(text.size());
  munmap(pages, tableBytes);
  return count;
}
#endif

// One thread's own things for one measurement.
struct Lane {
  std::string text;
  sim::HostStr textString = nullptr;
  sim::HostStr delimiterString = nullptr;
  sim::Object* split = nullptr;
  std::unique_ptr<bench::GrowingTable> table;
  std::int32_t lastCount = 0;
  std::uint64_t sink = 0;  // what the reads fold into, so that they happen
};

bool failed = false;

// Splits each lane's text `splits` times on a thread per lane, all released
// at once; returns the seconds from the release to the last thread's end.
double Measure(Arm arm, std::vector<Lane>& lanes, const Workload& w, long splits) {
  // The clock starts once every thread waits at the line, and the line
  // opens right after: a thread that ran first cannot finish before it.
  std::atomic<int> waiting{0};
  std::atomic<bool> open{false};
  std::vector<Clock::time_point> ends(lanes.size());
  std::vector<std::thread> running;
  for (std::size_t t = 0; t < lanes.size(); ++t) {
    running.emplace_back([&, t] {
      Lane& lane = lanes[t];
      waiting.fetch_add(1, std::memory_order_acq_rel);
      while (!open.load(std::memory_order_acquire)) std::this_thread::yield();
      for (long i = 0; i < splits; ++i) {
        switch (arm) {
          case kPlugin:
            lane.split->Call("Split", {sim::Arg::String(lane.textString),
                                       sim::Arg::String(lane.delimiterString)});
            break;
          case kAnchor:
            bench::SplitMemchr(lane.text, w.delimiter, *lane.table);
            break;
          case kReadAll:
            lane.sink += bench::ReadAll(lane.text);
            lane.lastCount = w.count;
            break;
          case kMappedAnchor:
#ifndef _WIN32
            lane.lastCount = SplitIntoFreshMapping(lane.text, w.delimiter[0], w.tableBytes);
#endif
            break;
        }
      }
      ends[t] = Clock::now();
      if (arm == kPlugin) lane.lastCount = lane.split->GetInteger("Count");
      if (arm == kAnchor) lane.lastCount = static_cast<std::int32_t>(lane.table->occurrences() + 1);
    });
  }
  while (waiting.load(std::memory_order_acquire) < static_cast<int>(lanes.size())) {
    std::this_thread::yield();
  }
  const Clock::time_point began = Clock::now();
  open.store(true, std::memory_order_release);
  for (std::thread& thread : running) thread.join();
  for (const Lane& lane : lanes) {
    if (lane.lastCount != w.count) {
      std::fprintf(stderr, "split_scaling: %s %s counted %d items, the model %d\n", w.name.c_str(),
                   kArmNames[arm], lane.lastCount, w.count);
      failed = true;
    }
  }
  const Clock::time_point end = *std::max_element(ends.begin(), ends.end());
  return std::chrono::duration<double>(end - began).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string SizeName(std::size_t bytes) {
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " B";
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = Parse(argc, argv);
  sim::Host host;
  if (!host.loaded()) {
    std::fprintf(stderr, "split_scaling: the plug-in did not load: %s\n", host.loadError().c_str());
    return 1;
  }

  std::vector<Workload> workloads;
  for (std::size_t mib : settings.sizesMib) {
    const std::size_t bytes = mib << 20;
    workloads.push_back({"csv_comma", texts::CsvText(bytes, 1), ","});
    workloads.push_back({"dense_comma", texts::Dense(bytes, 5), ","});
  }
  workloads.push_back({"small100_comma", texts::CsvText(1 << 20, 1).substr(0, 100), ","});
  for (Workload& w : workloads) {
    w.count = static_cast<std::int32_t>(model::Boundaries(w.text, w.delimiter).size()) - 1;
    w.tableBytes = bench::GrowingTable::FinalBytes(w.count);
  }

  std::string table = "| workload | size | | " +
                      [&] {
                        std::string heads;
                        for (int n : settings.threads) heads += std::to_string(n) + " thr MB/s | ";
                        return heads;
                      }() +
                      std::to_string(settings.threads.back()) + " over " +
                      std::to_string(settings.threads.front()) + " |\n|---|---|---|";
  for (std::size_t i = 0; i <= settings.threads.size(); ++i) table += "---|";
  table += "\n";
  std::string verdicts;

  for (const Workload& w : workloads) {
    // One thread's splits take about settings.seconds, for each arm: timed
    // from a few.
    std::vector<Lane> probe(1);
    probe[0].text = w.text;
    probe[0].textString = host.NewString(w.text);
    probe[0].delimiterString = host.NewString(w.delimiter);
    probe[0].split = &host.New("SplitQVX");
    probe[0].table = std::make_unique<bench::GrowingTable>();
    long splits[kArmCount] = {};
    for (Arm arm : kArms) {
      Measure(arm, probe, w, 1);
      const double once = Measure(arm, probe, w, 3) / 3;
      splits[arm] = std::max(2L, static_cast<long>(settings.seconds / std::max(once, 1e-9)));
    }
    probe[0].split->Destroy();
    host.Release(probe[0].textString);
    host.Release(probe[0].delimiterString);
    std::vector<double> rates[kArmCount];
    for (int n : settings.threads) {
      std::vector<Lane> lanes(static_cast<std::size_t>(n));
      for (Lane& lane : lanes) {
        lane.text = w.text;  // a copy of its own
        lane.textString = host.NewString(w.text);
        lane.delimiterString = host.NewString(w.delimiter);
        lane.split = &host.New("SplitQVX");
        lane.table = std::make_unique<bench::GrowingTable>();
      }
      // Warm: every lane's first split, and its pages, before any timing.
      for (Arm arm : kArms) Measure(arm, lanes, w, 1);
      std::vector<double> seconds[kArmCount];
      for (int r = 0; r < settings.repetitions; ++r) {
        for (Arm arm : kArms) seconds[arm].push_back(Measure(arm, lanes, w, splits[arm]));
      }
      for (Arm arm : kArms) {
        const double bytes =
            static_cast<double>(w.text.size()) * static_cast<double>(splits[arm]) * n;
        rates[arm].push_back(bytes / Median(seconds[arm]) / 1e6);
      }
      for (Lane& lane : lanes) {
        lane.split->Destroy();
        host.Release(lane.textString);
        host.Release(lane.delimiterString);
      }
      sim::ForgetDeadStrings();  // the texts' host copies go now, not at the end
    }
    double ratio[kArmCount];
    for (Arm arm : kArms) {
      ratio[arm] = rates[arm].back() / rates[arm].front();
      table += "| " + w.name + " | " + SizeName(w.text.size()) + " | " + kArmNames[arm] + " | ";
      for (double rate : rates[arm]) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "%.0f | ", rate);
        table += cell;
      }
      char cell[32];
      std::snprintf(cell, sizeof cell, "%.2fx |\n", ratio[arm]);
      table += cell;
    }
    char line[200];
    const double relative = ratio[kPlugin] / ratio[kAnchor];
    char mapped[64] = "";
    if (kArmCount > kMappedAnchor) {
      std::snprintf(mapped, sizeof mapped, ", mapped table %.2fx", ratio[kMappedAnchor]);
    }
    std::snprintf(line, sizeof line,
                  "%-15s %7s: plug-in %.2fx, memchr %.2fx (read only %.2fx%s), relative %.2f: %s\n",
                  w.name.c_str(), SizeName(w.text.size()).c_str(), ratio[kPlugin], ratio[kAnchor],
                  ratio[kReadAll], mapped, relative,
                  relative >= 0.9 ? "met (>= 0.9)" : "MISSED (< 0.9)");
    verdicts += line;
    std::printf("%s", line);
    std::fflush(stdout);
  }

  std::printf("\n%s\n%s", table.c_str(), verdicts.c_str());
  if (!settings.output.empty()) {
    if (std::FILE* out = std::fopen(settings.output.c_str(), "w")) {
      std::fprintf(out, "%s\n%s", table.c_str(), verdicts.c_str());
      std::fclose(out);
    }
  }
  const std::string balance = host.Finish();
  if (!balance.empty()) {
    std::fprintf(stderr, "split_scaling: the host's strings are out of balance:\n%s\n",
                 balance.c_str());
    return 1;
  }
  return failed ? 1 : 0;
}

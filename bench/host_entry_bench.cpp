// What one host entry call costs in the simulator, with no plug-in loaded:
// the entries are called by address as a plug-in calls them.
//
//   lock_unlock      REALLockString then REALUnlockString on one string, one
//                    thread (ns per entry call)
//   get_encoding     REALGetStringEncoding, one thread
//   build_release    REALBuildString of 100 bytes and REALUnlockString of
//                    the result, the dead strings forgotten every 4096
//                    (ns per pair)
//   shared_N         N threads each locking and unlocking the same two
//                    strings (ns per entry call on each thread)
//
// Each row is run `rounds` times and prints its best and median round. Pin
// the program to cores (taskset) and read the spread of two runs of one
// build before comparing two builds.
//
//   host_entry_bench [rounds] [threads]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "simulator/host_simulator.h"
#include "simulator/string_pruning.h"

namespace {

using StringEntry = void(SIM_CDECL*)(sim::HostStr);
using EncodingEntry = std::int32_t(SIM_CDECL*)(sim::HostStr);
using BuildEntry = sim::HostStr(SIM_CDECL*)(const char*, std::int32_t);

struct Entries {
  StringEntry lock;
  StringEntry unlock;
  EncodingEntry encoding;
  BuildEntry build;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Report(const char* row, std::vector<double> ns) {
  std::sort(ns.begin(), ns.end());
  std::printf("%-14s best %8.1f ns  median %8.1f ns\n", row, ns.front(), ns[ns.size() / 2]);
}

template <typename Round>
void Row(const char* row, int rounds, Round round) {
  std::vector<double> ns;
  for (int r = 0; r < rounds; ++r) ns.push_back(round());
  Report(row, ns);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int most = argc > 2 ? std::atoi(argv[2]) : 8;
  sim::Options options;
  options.loadPlugin = false;
  sim::Host host(options);
  const Entries e{reinterpret_cast<StringEntry>(host.Resolve("REALLockString")),
                  reinterpret_cast<StringEntry>(host.Resolve("REALUnlockString")),
                  reinterpret_cast<EncodingEntry>(host.Resolve("REALGetStringEncoding")),
                  reinterpret_cast<BuildEntry>(host.Resolve("REALBuildString"))};
  const sim::HostStr text = host.NewString(std::string(100, 'a'), sim::kEncodingASCII);
  const sim::HostStr delimiter = host.NewString(",", sim::kEncodingASCII);
  volatile std::int32_t sink = 0;

  constexpr int kCalls = 2000000;
  Row("lock_unlock", rounds, [&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      e.lock(text);
      e.unlock(text);
    }
    return Seconds(start) * 1e9 / (2.0 * kCalls);
  });
  Row("get_encoding", rounds, [&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) sink = sink + e.encoding(text);
    return Seconds(start) * 1e9 / kCalls;
  });
  const std::string bytes(100, 'b');
  Row("build_release", rounds, [&] {
    constexpr int kBuilds = 200000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= kBuilds; ++i) {
      e.unlock(e.build(bytes.data(), static_cast<std::int32_t>(bytes.size())));
      if (i % 4096 == 0) sim::ForgetDeadStrings();
    }
    sim::ForgetDeadStrings();
    return Seconds(start) * 1e9 / kBuilds;
  });

  for (int threads = 2; threads <= most; threads *= 2) {
    const std::string row = "shared_" + std::to_string(threads);
    Row(row.c_str(), rounds, [&] {
      constexpr int kSharedCalls = 200000;
      std::vector<std::thread> workers;
      std::vector<double> ns(static_cast<std::size_t>(threads));
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
          const auto start = std::chrono::steady_clock::now();
          for (int i = 0; i < kSharedCalls; ++i) {
            e.lock(text);
            e.lock(delimiter);
            e.unlock(text);
            e.unlock(delimiter);
          }
          ns[static_cast<std::size_t>(t)] = Seconds(start) * 1e9 / (4.0 * kSharedCalls);
        });
      }
      for (std::thread& w : workers) w.join();
      return *std::max_element(ns.begin(), ns.end());
    });
  }
  host.Release(text);
  host.Release(delimiter);
  const std::string balance = host.Finish();
  if (!balance.empty()) {
    std::fprintf(stderr, "%s\n", balance.c_str());
    return 1;
  }
  return sink == 12345 ? 2 : 0;
}

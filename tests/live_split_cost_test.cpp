// What live splits cost the host: several SplitQVX instances alive at once
// over one shared text, the process's address space counted before, while
// they live and after Clear, against the table blocks their growth points
// give them; while they live, the host's own allocator must still find
// 256 MiB in one piece.
//
// The address space is read from the process's memory map on Linux. Under
// wine the map shows wine's own areas as reserved, so the free space is
// counted instead, by reserving it in pieces and giving them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "test_support/text_generators.h"
#include "tests/host_fixture.h"

#if defined(_WIN32)
#include "simulator/windows_headers.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define LIVE_COST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIVE_COST_ASAN 1
#endif
#endif

#if defined(LIVE_COST_ASAN)
// Freed heap blocks would wait in the sanitizer's quarantine and look held
// after Clear.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#endif

namespace {

using sim::Arg;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

// What the process holds at one moment. `resident` and `writable` (private
// writable mappings: what strict overcommit charges) are Linux only.
struct Usage {
  std::int64_t space = 0;
  std::int64_t resident = 0;
  std::int64_t writable = 0;
};

#if defined(_WIN32)
// Free address space, reserved in pieces from 256 MiB down to 64 KiB, then
// given back; the space in use is what the 2 GiB process lacks of it.
Usage Measure() {
  std::vector<void*> pieces;
  std::int64_t free = 0;
  for (std::size_t piece = 256 * kMiB; piece >= 64 * kKiB; piece /= 2) {
    while (void* p = VirtualAlloc(nullptr, piece, MEM_RESERVE, PAGE_NOACCESS)) {
      pieces.push_back(p);
      free += static_cast<std::int64_t>(piece);
    }
  }
  for (void* p : pieces) VirtualFree(p, 0, MEM_RELEASE);
  return {2048 * kMiB - free, 0, 0};
}

bool HostAllocatorFinds(std::size_t bytes) {
  void* block = HeapAlloc(GetProcessHeap(), 0, bytes);
  if (block) HeapFree(GetProcessHeap(), 0, block);
  return block != nullptr;
}
#else
Usage Measure() {
  Usage usage;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uint64_t start = 0, end = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", reinterpret_cast<unsigned long long*>(&start),
                    reinterpret_cast<unsigned long long*>(&end), permissions) != 3) {
      continue;
    }
    usage.space += static_cast<std::int64_t>(end - start);
    if (permissions[1] == 'w' && permissions[3] == 'p') {
      usage.writable += static_cast<std::int64_t>(end - start);
    }
  }
  std::ifstream status("/proc/self/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) usage.resident = std::stoll(line.substr(6)) * kKiB;
  }
  return usage;
}

bool HostAllocatorFinds(std::size_t bytes) {
  void* block = std::malloc(bytes);
  std::free(block);
  return block != nullptr;
}
#endif

// The block a table of `count` entries (entry 0, the occurrences) ends in:
// 4 KiB for the first 1023, doubled with the limit each time it is reached.
std::int64_t BlockFor(std::int64_t count) {
  std::int64_t block = 4096;
  for (std::int64_t limit = 1023; count >= limit; limit *= 2) block *= 2;
  return block;
}

double MiB(std::int64_t bytes) { return static_cast<double>(bytes) / kMiB; }

struct LiveCase {
  const char* name;
  std::string (*text)();
  const char* delimiter;
  int splits;
  bool textEach = false;  // each split its own copy of the text
  // What each instance split just before (nil: nothing), so that the row's
  // split is built in the block that one left.
  std::string (*before)() = nullptr;
  friend void PrintTo(const LiveCase& c, std::ostream* out) { *out << c.name; }
};

std::string Sparse(std::size_t bytes) {
  return texts::Repeated(std::string(4095, 'x') + ",", bytes);
}

// Six splits of a 64 MiB text of comma-ended fields (7.06 M items each),
// six of a 64 MiB text with one delimiter per 4 KiB (16 385 items), 200 of a
// 1 MiB text of fields (110 342 items); six of denser CSV lines; six texts
// of fields, one per split, that leave a 32-bit process less room; then
// texts whose density changes halfway through; 50 splits of a 16 MiB text
// of lines, whose 1.1 MB tables fill a 2 MiB block that takes a large page
// from its first byte. Then instances that split a large text first and
// the row's text in the block it left, which must hold no more than a
// fresh split of the row's text.
const LiveCase kCases[] = {
    {"Fields64MiB", [] { return texts::Fields(64 * kMiB, 13); }, ",", 6},
    {"OnePipePer4KiB64MiB", [] { return texts::Repeated(std::string(4095, 'x') + "|", 64 * kMiB); },
     "|", 6},
    {"Fields1MiB", [] { return texts::Fields(1 * kMiB, 13); }, ",", 200},
    {"Csv64MiB", [] { return texts::CsvText(64 * kMiB, 13); }, ",", 6},
    {"Fields64MiBEachItsOwn", [] { return texts::Fields(64 * kMiB, 13); }, ",", 6, true},
    {"DenseThenSparse16MiB", [] { return texts::Dense(2 * kMiB, 13) + Sparse(14 * kMiB); }, ",", 6},
    {"SparseThenDense16MiB", [] { return Sparse(14 * kMiB) + texts::Dense(2 * kMiB, 13); }, ",", 6},
    {"Lines16MiB", [] { return texts::CrlfLines(16 * kMiB, 13); }, "\n", 50},
    {"Csv64MiBThen1KiB", [] { return texts::CsvText(1 * kKiB, 13); }, ",", 6, false,
     [] { return texts::CsvText(64 * kMiB, 13); }},
    {"Csv64MiBThen1MiB", [] { return texts::CsvText(1 * kMiB, 13); }, ",", 6, false,
     [] { return texts::CsvText(64 * kMiB, 13); }},
    {"Dense16MiBThenSparse16MiB", [] { return Sparse(16 * kMiB); }, ",", 6, false,
     [] { return texts::Dense(16 * kMiB, 13); }},
};

class LiveSplitCost : public HostTest, public testing::WithParamInterface<LiveCase> {};

TEST_P(LiveSplitCost, HoldsAboutItsBlocksAndGivesThemBack) {
  const LiveCase& c = GetParam();
  std::string text = c.text();
  const std::int64_t count = std::count(text.begin(), text.end(), c.delimiter[0]) + 1;
  const std::string firstItem = text.substr(0, text.find(c.delimiter[0]));
  const std::string lastItem = text.substr(text.rfind(c.delimiter[0]) + 1);
  std::vector<sim::HostStr> hostTexts{S(text)};
  while (c.textEach && hostTexts.size() < static_cast<std::size_t>(c.splits)) {
    hostTexts.push_back(S(text));
  }
  const sim::HostStr delimiter = S(c.delimiter);
  text = std::string();  // only the host's copies stay
  std::vector<sim::Object*> splits;
  for (int i = 0; i < c.splits; ++i) splits.push_back(&host->New("SplitQVX"));

  const sim::HostStr earlier = c.before ? S(c.before()) : nullptr;

  const Usage before = Measure();
  for (std::size_t i = 0; i < splits.size(); ++i) {
    const sim::HostStr t = hostTexts[i % hostTexts.size()];
    if (earlier) {
      ASSERT_TRUE(splits[i]->Call("Split", {Arg::String(earlier), Arg::String(delimiter)}).boolean);
    }
    ASSERT_TRUE(splits[i]->Call("Split", {Arg::String(t), Arg::String(delimiter)}).boolean);
  }
  const Usage live = Measure();
  for (sim::Object* split : {splits.front(), splits.back()}) {
    ASSERT_EQ(split->GetInteger("Count"), count);
    EXPECT_EQ(split->Call("Item", {Arg::Integer(1)}).text, firstItem);
    EXPECT_EQ(split->Call("Item", {Arg::Integer(static_cast<std::int32_t>(count))}).text, lastItem);
  }
  const std::int64_t blocks = c.splits * BlockFor(count);
  const std::int64_t held = live.space - before.space;
  EXPECT_LE(held, 2 * blocks + c.splits * 64 * kKiB + 4 * kMiB);
  EXPECT_TRUE(HostAllocatorFinds(256 * kMiB)) << "the host's allocator found no 256 MiB";
#if !defined(_WIN32) && !defined(LIVE_COST_ASAN)
  // Large pages only where a block fills them: small tables cost their own
  // pages, not 2 MiB each.
  EXPECT_LE(live.resident - before.resident, 2 * blocks + c.splits * 64 * kKiB + 4 * kMiB);
  EXPECT_LE(live.writable - before.writable, 2 * blocks + c.splits * 64 * kKiB + 4 * kMiB);
#endif

  for (sim::Object* split : splits) split->Call("Clear");
  const Usage after = Measure();
  EXPECT_LE(after.space - before.space, 4 * kMiB);
  std::printf(
      "live-split-cost: %s: %d splits of %lld items, blocks %.1f MiB, address space held %.1f MiB, "
      "after Clear %+.1f MiB",
      c.name, c.splits, static_cast<long long>(count), MiB(blocks), MiB(held),
      MiB(after.space - before.space));
#if !defined(_WIN32)
  std::printf(", writable %.1f MiB, resident %.1f MiB (after Clear %+.1f)",
              MiB(live.writable - before.writable), MiB(live.resident - before.resident),
              MiB(after.resident - before.resident));
#endif
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, LiveSplitCost, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

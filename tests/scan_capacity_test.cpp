// The scans at their edges, on every path: a scan that fills its capacity
// must stop there however the occurrences fall into the vector scans'
// chunks (the split table is exactly as large as the capacity it passes),
// and texts that end right at a chunk after a run without candidates,
// from every alignment, must give every occurrence.
//
// Found by fuzz_find_bytes: a one-byte pattern whose occurrences filled the
// last free entries with one whole chunk (64 positions, 32 in 32-bit
// builds) went on storing the next chunk's occurrences past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "split/search_paths.h"
#include "tests/host_fixture.h"

// The plug-in's own functions, linked in.
using namespace qvx;

namespace {

using sim::Arg;

// "ab", then commas: the first chunk holds chunk - 2 occurrences, every
// later chunk a full one, so the stored count meets any capacity of the
// form chunk - 2 + k * chunk exactly at a chunk's end.
std::string PrefixedCommas(std::size_t commas) { return "ab" + std::string(commas, ','); }

TEST(ScanCapacity, StopsWhenAFullChunkFillsTheCapacity) {
  const std::string text = PrefixedCommas(1500);
  for (const SearchPathEntry& p : kSearchPaths) {
    if (!SearchPathSupported(p.path)) continue;
    for (const std::int32_t chunk : {32, 64}) {
      for (const std::int32_t capacity : {chunk - 2 + chunk, chunk - 2 + 15 * chunk, 1022}) {
        SCOPED_TRACE(std::string(p.name) + ", capacity " + std::to_string(capacity));
        // Exactly `capacity` entries: ASan sees a store past them.
        auto out = std::make_unique<std::int32_t[]>(static_cast<std::size_t>(capacity));
        std::int64_t resume = -1;
        const std::int64_t last = static_cast<std::int64_t>(text.size()) - 1;
        const std::int32_t stored =
            p.scan(text.data(), 0, last, ",", 1, out.get(), capacity, &resume);
        ASSERT_EQ(stored, capacity);
        for (std::int32_t k = 0; k < stored; ++k) ASSERT_EQ(out[k], k + 2) << "entry " << k;
        EXPECT_EQ(resume, capacity + 2);  // right after the last stored occurrence
      }
    }
  }
}

// Every occurrence, stored `capacity` at a time as the split does.
std::vector<std::int32_t> AllOccurrences(OccurrenceScan scan, const char* text, std::int64_t last,
                                         const std::string& pattern) {
  std::vector<std::int32_t> found;
  std::int32_t out[7];
  std::int64_t from = 0;
  while (from <= last) {
    const auto m = static_cast<std::int32_t>(pattern.size());
    const std::int32_t stored = scan(text, from, last, pattern.data(), m, out, 7, &from);
    found.insert(found.end(), out, out + stored);
    if (stored < 7) break;
  }
  return found;
}

TEST(ScanBoundaries, TextsEndingAtAChunkAfterEmptyChunks) {
  for (const std::string pattern : {",", ",;"}) {
    for (std::size_t n = 1; n <= 300; ++n) {
      // One occurrence near the start, then nothing, or one at the very end.
      for (const bool atEnd : {false, true}) {
        std::string bytes(n, 'a');
        if (n >= 2 * pattern.size()) bytes.replace(1, pattern.size(), pattern);
        if (atEnd && n >= pattern.size())
          bytes.replace(n - pattern.size(), pattern.size(), pattern);
        for (std::size_t offset = 0; offset < 64; offset += 13) {
          // Exactly sized, at several alignments: ASan sees a read past it.
          auto block = std::make_unique<char[]>(offset + n);
          bytes.copy(block.get() + offset, n);
          const char* text = block.get() + offset;
          const std::int64_t last =
              static_cast<std::int64_t>(n) - static_cast<std::int64_t>(pattern.size());
          if (last < 0) continue;
          std::vector<std::int32_t> want;
          for (std::size_t at = bytes.find(pattern); at != std::string::npos;
               at = bytes.find(pattern, at + pattern.size())) {
            want.push_back(static_cast<std::int32_t>(at));
          }
          for (const SearchPathEntry& p : kSearchPaths) {
            if (!SearchPathSupported(p.path)) continue;
            ASSERT_EQ(AllOccurrences(p.scan, text, last, pattern), want)
                << p.name << ", " << n << " bytes, pattern '" << pattern << "', offset " << offset
                << (atEnd ? ", one at the end" : "");
          }
        }
      }
    }
  }
}

// Long runs without candidates are crossed by testing one byte of the
// pattern alone while it stays absent; a lone copy of any of its bytes must
// neither hide the occurrences after it, near or far, nor let the scan skip
// one. The patterns put the least common byte first, last, in the middle.
TEST(ScanBoundaries, LonePatternBytesInLongRunsHideNoOccurrence) {
  constexpr std::size_t n = 4096;
  for (const std::string pattern : {",;", ";,", ",ab;", "ab;cd", "abcd"}) {
    for (std::size_t k = 0; k < pattern.size(); ++k) {
      for (const std::size_t lone : {300u, 511u, 512u, 1023u, 3000u}) {
        for (const std::size_t gap : {1u, 2u, 5u, 64u, 255u, 256u, 700u}) {
          std::string bytes(n, 'x');
          bytes[lone] = pattern[k];
          const std::size_t at = lone + gap;
          if (at + pattern.size() <= n) bytes.replace(at, pattern.size(), pattern);
          bytes.replace(n - pattern.size(), pattern.size(), pattern);
          std::vector<std::int32_t> want;
          for (std::size_t hit = bytes.find(pattern); hit != std::string::npos;
               hit = bytes.find(pattern, hit + pattern.size())) {
            want.push_back(static_cast<std::int32_t>(hit));
          }
          auto block = std::make_unique<char[]>(n);  // exactly sized for ASan
          bytes.copy(block.get(), n);
          const auto last = static_cast<std::int64_t>(n - pattern.size());
          for (const SearchPathEntry& p : kSearchPaths) {
            if (!SearchPathSupported(p.path)) continue;
            ASSERT_EQ(AllOccurrences(p.scan, block.get(), last, pattern), want)
                << p.name << ", pattern '" << pattern << "', lone '" << pattern[k] << "' at "
                << lone << ", occurrence " << gap << " bytes after it";
          }
        }
      }
    }
  }
}

// One occurrence in a long run, at every position of a few blocks: some
// straddle the boundary between the blocks that the run is crossed in.
TEST(ScanBoundaries, OneOccurrenceAnywhereInALongRun) {
  constexpr std::size_t n = 2048;
  for (const std::string pattern : {",;", ";,", ",ab;", "ab;cd", "abcd", "Ab.", "\r\nZ", "e\x80"}) {
    for (std::size_t at = 0; at + pattern.size() <= 1100; ++at) {
      std::string bytes(n, 'x');
      bytes.replace(at, pattern.size(), pattern);
      auto block = std::make_unique<char[]>(n);  // exactly sized for ASan
      bytes.copy(block.get(), n);
      const auto last = static_cast<std::int64_t>(n - pattern.size());
      const std::vector<std::int32_t> want{static_cast<std::int32_t>(at)};
      for (const SearchPathEntry& p : kSearchPaths) {
        if (!SearchPathSupported(p.path)) continue;
        ASSERT_EQ(AllOccurrences(p.scan, block.get(), last, pattern), want)
            << p.name << ", pattern '" << pattern << "' at " << at;
      }
    }
  }
}

class ScanCapacitySplit : public HostTest {};

// The same shape through the loaded plug-in: the first table's 1022 free
// entries are met exactly at a chunk's end, and the table must grow then.
TEST_F(ScanCapacitySplit, TableFilledByAFullChunkGrowsAndKeepsEveryItem) {
  sim::Object& split = host->New("SplitQVX");
  for (const std::size_t commas : {1086u, 1100u, 1500u, 4000u}) {
    SCOPED_TRACE(std::to_string(commas) + " commas");
    const std::string text = PrefixedCommas(commas);
    ASSERT_TRUE(split
                    .Call("Split", {Arg::String(host->NewGuardedString(text)),
                                    Arg::String(host->NewGuardedString(","))})
                    .boolean);
    const auto count = static_cast<std::int32_t>(commas + 1);
    ASSERT_EQ(split.GetInteger("Count"), count);
    const sim::Result first = split.Call("Item", {Arg::Integer(1)});
    EXPECT_EQ(first.text, "ab");
    // Every later item is empty: its start is right after its delimiter.
    // A lost table entry (0) would make some item "ab" or a run of commas.
    for (std::int32_t i = 2; i <= count; ++i) {
      ASSERT_TRUE(split.Call("Item", {Arg::Integer(i)}).isNil) << "item " << i;
    }
  }
}

}  // namespace

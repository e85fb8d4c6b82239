// The vector scans on dense texts, where one-byte and two-different-byte
// patterns are stored a mask byte at a time: each byte of a chunk's mask
// stores the eight offsets of its pattern of set bits and the scan moves on
// by its count. Those stores reach up to 7 entries past the last
// occurrence, so every case checks that no entry past the capacity is
// touched and that the entries past the stored ones read zero, as the
// split's zero-filled table must; the expected occurrences come from the
// reference model. The scans are called directly, on every search path this
// processor has; the split goes through the loaded plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memory/zero_filled_alloc.h"
#include "simulator/host_simulator.h"
#include "split/search_paths.h"
#include "test_support/split_model.h"
#include "tests/host_fixture.h"

// The plug-in's own functions, linked in.
using namespace qvx;

namespace {

using sim::Arg;

constexpr std::size_t kChunk = 64;
// Entries past the capacity that no scan may write, and what they hold.
constexpr std::int32_t kFenceEntries = 16;
constexpr std::int32_t kFence = 0x5A5A5A5A;

// The patterns stored without a test per candidate, and their occurrences
// in a text: one byte, and two different bytes.
const std::string kPatterns[] = {",", ",;"};

std::vector<std::int32_t> Expected(const std::string& text, const std::string& pattern,
                                   std::int64_t start) {
  return model::Occurrences(text, pattern, start,
                            static_cast<std::int64_t>(text.size() - pattern.size()));
}

// All occurrences from `start` on, `capacity` at a time as the split takes
// them, each batch into zeros followed by a fence: a batch that leaves a
// non-zero entry past its stored ones, or touches the fence, fails.
std::vector<std::int32_t> CollectChecked(const SearchPathEntry& path, const char* text,
                                         std::int64_t start, std::int64_t last,
                                         const std::string& pattern, std::int32_t capacity) {
  const auto m = static_cast<std::int32_t>(pattern.size());
  std::vector<std::int32_t> found;
  std::vector<std::int32_t> out(static_cast<std::size_t>(capacity) + kFenceEntries);
  std::int64_t from = start;
  while (from <= last) {
    std::fill(out.begin(), out.begin() + capacity, 0);
    std::fill(out.begin() + capacity, out.end(), kFence);
    std::int64_t resume = -1;
    const std::int32_t stored =
        path.scan(text, from, last, pattern.data(), m, out.data(), capacity, &resume);
    if (stored < 0 || stored > capacity) {
      ADD_FAILURE() << path.name << ": stored " << stored << " of a capacity of " << capacity;
      return found;
    }
    for (std::int32_t k = stored; k < capacity + kFenceEntries; ++k) {
      const std::int32_t want = k < capacity ? 0 : kFence;
      if (out[static_cast<std::size_t>(k)] != want) {
        ADD_FAILURE() << path.name << ": entry " << k << " is " << out[static_cast<std::size_t>(k)]
                      << " after " << stored << " stored, capacity " << capacity << ", from "
                      << from;
        return found;
      }
    }
    found.insert(found.end(), out.begin(), out.begin() + stored);
    if (stored < capacity) {
      EXPECT_EQ(resume, last + 1) << path.name << ": a short batch means the end was reached";
      break;
    }
    EXPECT_EQ(resume, found.back() + std::int64_t{m}) << path.name;
    from = resume;
  }
  return found;
}

// Every supported path finds the model's occurrences of `pattern` in
// `text` (at `text`'s own address, which may border a guard page).
void ExpectEveryPathFinds(const char* text, const std::string& bytes, const std::string& pattern,
                          std::int64_t start, std::int32_t capacity, const std::string& what) {
  const auto last = static_cast<std::int64_t>(bytes.size() - pattern.size());
  const std::vector<std::int32_t> want = Expected(bytes, pattern, start);
  for (const SearchPathEntry& p : kSearchPaths) {
    if (!SearchPathSupported(p.path)) continue;
    ASSERT_EQ(CollectChecked(p, text, start, last, pattern, capacity), want)
        << p.name << ", pattern '" << pattern << "', " << what << ", start " << start
        << ", capacity " << capacity;
  }
}

// A text of `chunks` chunks whose occurrences of `pattern` start where
// `bitsOf(c)` has bit i set (position c * 64 + i), except where that would
// overlap the occurrence before; 'x' elsewhere.
template <typename Bits>
std::string TextOfMasks(std::size_t chunks, const std::string& pattern, Bits bitsOf) {
  std::string text(chunks * kChunk + pattern.size(), 'x');
  std::size_t free = 0;  // the first position no occurrence covers
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::uint64_t bits = bitsOf(c);
    for (std::size_t i = 0; i < kChunk; ++i) {
      const std::size_t at = c * kChunk + i;
      if ((bits >> i & 1) == 0 || at < free) continue;
      text.replace(at, pattern.size(), pattern);
      free = at + pattern.size();
    }
  }
  return text;
}

// A text where each position starts an occurrence with odds `percent` %.
std::string RandomDensity(std::size_t bytes, const std::string& pattern, int percent,
                          std::mt19937& random) {
  std::string text(bytes, 'x');
  std::uniform_int_distribution<int> roll(0, 99);
  for (std::size_t at = 0; at + pattern.size() <= bytes; ++at) {
    if (roll(random) >= percent) continue;
    text.replace(at, pattern.size(), pattern);
    at += pattern.size() - 1;
  }
  return text;
}

// Each of the eight bytes of a chunk's mask takes every one of its 256
// values (chunk c gives byte j the value c + 37 j), so every pattern of
// the table is stored from every byte position of the chunk; the two-byte
// pattern keeps the bits that do not overlap.
TEST(DenseScan, EveryValueOfEveryMaskByte) {
  for (const std::string& pattern : kPatterns) {
    const std::string text = TextOfMasks(256, pattern, [](std::size_t c) {
      std::uint64_t bits = 0;
      for (std::uint64_t j = 0; j < 8; ++j) bits |= ((c + 37 * j) & 0xFF) << (8 * j);
      return bits;
    });
    sim::GuardedBuffer guarded(text);
    for (const std::int64_t start : {0, 1, 8, 63}) {
      for (const std::int32_t capacity : {1023, 100000}) {
        ExpectEveryPathFinds(guarded.data(), text, pattern, start, capacity, "every mask byte");
      }
    }
  }
}

// One occurrence, all but one, and every position up to one, at each
// position of a chunk between two full ones.
TEST(DenseScan, OccurrencesAtEachPositionOfAChunk) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  struct Shape {
    const char* what;
    std::uint64_t (*bits)(int position);
  };
  const Shape shapes[] = {
      {"only this position", [](int p) { return std::uint64_t{1} << p; }},
      {"every position but this", [](int p) { return ~(std::uint64_t{1} << p); }},
      {"every position up to this", [](int p) { return kAll >> (63 - p); }},
      {"this and the chunk's first", [](int p) { return std::uint64_t{1} << p | 1; }},
  };
  for (const std::string& pattern : kPatterns) {
    for (const Shape& shape : shapes) {
      for (int position = 0; position < static_cast<int>(kChunk); ++position) {
        const std::string text = TextOfMasks(
            3, pattern, [&](std::size_t c) { return c == 1 ? shape.bits(position) : kAll; });
        sim::GuardedBuffer guarded(text);
        ExpectEveryPathFinds(guarded.data(), text, pattern, 0, 1023,
                             std::string(shape.what) + " " + std::to_string(position));
      }
    }
  }
}

// Chunks of a few occurrences at the edges of the stores, each between
// full chunks and in a run of its own kind, so that they are stored both
// from inside a dense run and as the chunk that starts one: exactly 8, 9
// and 16 occurrences, packed low, packed high and spread one to a mask
// byte; an occurrence on the chunk's last position, which a two-byte
// pattern ends in the next chunk; the last position of every mask byte.
TEST(DenseScan, ChunksOfAFewOccurrencesAtTheEdgesOfTheStores) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  const struct {
    const char* what;
    std::uint64_t bits;
  } rows[] = {
      {"8 lowest", 0xFFu},
      {"8 highest", std::uint64_t{0xFF} << 56},
      {"8, one a mask byte", 0x0101010101010101u},
      {"9 lowest", 0x1FFu},
      {"9 highest", std::uint64_t{0x1FF} << 55},
      {"9, one a mask byte and the last", 0x8101010101010101u},
      {"16 lowest", 0xFFFFu},
      {"16 highest", std::uint64_t{0xFFFF} << 48},
      {"16, two a mask byte", 0x8181818181818181u},
      {"the last position alone", std::uint64_t{1} << 63},
      {"the first and the last", (std::uint64_t{1} << 63) | 1},
      {"every second, from the second", 0xAAAAAAAAAAAAAAAAu},
  };
  for (const std::string& pattern : kPatterns) {
    for (const auto& row : rows) {
      for (const bool between : {true, false}) {
        const std::string text = TextOfMasks(
            24, pattern, [&](std::size_t c) { return between && c % 2 == 0 ? kAll : row.bits; });
        sim::GuardedBuffer guarded(text);
        for (const std::int32_t capacity : {72, 1023}) {
          ExpectEveryPathFinds(guarded.data(), text, pattern, 0, capacity,
                               std::string(row.what) + (between ? ", between full chunks" : ""));
        }
      }
    }
  }
}

// Sparse runs, where each word's lowest candidates are stored without a
// branch, two chunks a turn: one occurrence a chunk, but one chunk of a
// shape placed at each position, from one occurrence to five (past what
// the run stores blind, which hands the chunk back), or followed or
// preceded by empty chunks. The shaped chunk lies near the start, where the
// run prefetches ahead, or near the end, where it no longer does, as the
// first or the second chunk of a turn (the starts shift the chunks); at
// position 63 a two-byte occurrence ends in the next chunk.
TEST(DenseScan, SparseRunsWithAChunkShapedAtEachPosition) {
  constexpr std::size_t kChunks = 40;  // past the prefetch distance
  constexpr std::uint64_t kOne = 1;
  constexpr std::uint64_t kLine = kOne << 30;  // a chunk's occurrence elsewhere
  struct Shape {
    const char* what;
    std::uint64_t (*bits)(int position);
    std::uint64_t before, after;  // the chunks either side
  };
  const Shape shapes[] = {
      {"only this position", [](int p) { return kOne << p; }, kLine, kLine},
      {"this and the last", [](int p) { return kOne << p | kOne << 63; }, kLine, kLine},
      {"this and each word's first", [](int p) { return kOne << p | kOne | kOne << 32; }, kLine,
       kLine},
      {"this and three", [](int p) { return kOne << p | kOne << 5 | kOne << 21 | kOne << 47; },
       kLine, kLine},
      {"this and four",
       [](int p) { return kOne << p | kOne << 3 | kOne << 15 | kOne << 27 | kOne << 45; }, kLine,
       kLine},
      {"this between empty chunks", [](int p) { return kOne << p; }, 0, 0},
  };
  for (const std::string& pattern : kPatterns) {
    for (const Shape& shape : shapes) {
      for (const std::size_t shaped : {1u, 2u, 3u, 4u, 35u, 36u, 37u, 38u}) {
        for (int position = 0; position < static_cast<int>(kChunk); ++position) {
          const std::string text = TextOfMasks(kChunks, pattern, [&](std::size_t c) {
            if (c == shaped) return shape.bits(position);
            if (c + 1 == shaped || c + 2 == shaped) return shape.before;
            if (c == shaped + 1 || c == shaped + 2) return shape.after;
            return kLine;
          });
          sim::GuardedBuffer guarded(text);
          for (const std::int64_t start : {0, 1, 64}) {
            for (const std::int32_t capacity : {1023, 130}) {
              ExpectEveryPathFinds(guarded.data(), text, pattern, start, capacity,
                                   std::string(shape.what) + " " + std::to_string(position) +
                                       " in chunk " + std::to_string(shaped));
            }
          }
        }
      }
    }
  }
}

// The capacity runs out at every entry of the groups of eight that a chunk
// stores, around the room the table-driven stores need (a whole chunk)
// and well past it, in texts whose chunks hold from a few occurrences to
// 64.
TEST(DenseScan, CapacityEndingAtEveryPositionOfAGroupOfEight) {
  std::mt19937 random(1515);
  for (const std::string& pattern : kPatterns) {
    for (const int percent : {100, 60, 25, 8}) {
      const std::string text = RandomDensity(1500, pattern, percent, random);
      sim::GuardedBuffer guarded(text);
      for (const std::int64_t start : {0, 3}) {
        for (std::int32_t capacity = 1; capacity <= 200; ++capacity) {
          ExpectEveryPathFinds(guarded.data(), text, pattern, start, capacity,
                               std::to_string(percent) + " % dense");
        }
      }
    }
  }
}

// A chunk whose 64 positions are all occurrences, into exactly the room it
// needs, a little less, and a little more: the bit loop takes over below
// 64 free entries.
TEST(DenseScan, AChunkOfSixtyFourOccurrences) {
  for (const std::size_t length : {64u, 65u, 127u, 128u, 200u}) {
    const std::string text(length, ',');
    sim::GuardedBuffer guarded(text);
    for (const std::int32_t capacity : {63, 64, 65, 71, 72, 128}) {
      ExpectEveryPathFinds(guarded.data(), text, ",", 0, capacity,
                           std::to_string(length) + " commas");
    }
  }
}

// Dense runs and sparse ones in turn, of one to a dozen chunks: the scans
// store dense chunks a mask byte at a time and sparse ones a bit at a time,
// and switch between the two anywhere in a text and in a batch.
TEST(DenseScan, DenseAndSparseRunsInTurn) {
  std::mt19937 random(99);
  for (const std::string& pattern : kPatterns) {
    std::string text;
    for (int run = 0; run < 60; ++run) {
      const std::size_t chunks = std::uniform_int_distribution<std::size_t>(1, 12)(random);
      text += RandomDensity(chunks * kChunk, pattern, run % 2 ? 100 : 2, random);
    }
    sim::GuardedBuffer guarded(text);
    for (const std::int64_t start : {0, 5}) {
      for (const std::int32_t capacity : {64, 67, 71, 72, 150, 1023, 100000}) {
        ExpectEveryPathFinds(guarded.data(), text, pattern, start, capacity, "runs in turn");
      }
    }
  }
}

// A dense run that thins out without an empty chunk: one or two
// occurrences a chunk, for long enough that the recent mean falls below
// the table-driven stores' threshold and the bit loop takes over, then
// dense again.
TEST(DenseScan, ADenseRunThinningOut) {
  for (const std::string& pattern : kPatterns) {
    for (const std::uint64_t thin : {std::uint64_t{1} << 9, (std::uint64_t{1} << 40) | 1}) {
      const std::string text = TextOfMasks(80, pattern, [thin](std::size_t c) {
        return c < 4 || c >= 70 ? ~std::uint64_t{0} : thin;
      });
      sim::GuardedBuffer guarded(text);
      for (const std::int32_t capacity : {1023, 100000}) {
        ExpectEveryPathFinds(guarded.data(), text, pattern, 0, capacity, "thinning out");
      }
    }
  }
}

// Dense texts of every length up to a few chunks, ending right before a
// guard page and starting right after one: no scan reads outside them.
TEST(DenseScan, TextsBorderingAGuardPage) {
  std::mt19937 random(64);
  for (const std::string& pattern : kPatterns) {
    for (std::size_t n = pattern.size(); n <= 260; ++n) {
      for (const int percent : {100, 40}) {
        const std::string text = RandomDensity(n, pattern, percent, random);
        for (const auto side :
             {sim::GuardedBuffer::Side::kGuardAfter, sim::GuardedBuffer::Side::kGuardBefore}) {
          sim::GuardedBuffer guarded(text, side);
          for (const std::int32_t capacity : {1023, 70}) {
            ExpectEveryPathFinds(
                guarded.data(), text, pattern, 0, capacity,
                std::to_string(n) + " bytes, " + std::to_string(percent) + " % dense, guard " +
                    (side == sim::GuardedBuffer::Side::kGuardAfter ? "after" : "before"));
          }
        }
      }
    }
  }
}

class DenseSplit : public HostTest {
 protected:
  // The whole table block the split left, read from the instance's data
  // block: its first word points at the table.
  static std::vector<std::int32_t> TableBlockOf(sim::Object& split) {
    const std::int32_t* table = nullptr;
    std::memcpy(&table, split.data(), sizeof table);
    if (table == nullptr) return {};
    return std::vector<std::int32_t>(table, table + ZeroFilledBlockSize(table) / sizeof(*table));
  }
};

// Through the plug-in, with texts whose occurrences fill the table up to
// its growth points and past them: the table is the model's, every entry
// after it reads zero, and a host that raises Count sees no item past
// the split's.
TEST_F(DenseSplit, EntriesPastTheTableAreZero) {
  std::mt19937 random(2027);
  sim::Object& split = host->New("SplitQVX");
  for (const std::string& pattern : kPatterns) {
    for (const std::size_t occurrences : {1u, 63u, 64u, 65u, 1021u, 1022u, 1023u, 1100u, 3000u}) {
      for (const int percent : {100, 50, 15}) {
        // About `occurrences` occurrences at this density.
        const std::size_t bytes = occurrences * pattern.size() * 100 / percent;
        const std::string text = RandomDensity(bytes, pattern, percent, random);
        SCOPED_TRACE("pattern '" + pattern + "', " + std::to_string(bytes) + " bytes, " +
                     std::to_string(percent) + " % dense");
        ASSERT_TRUE(split
                        .Call("Split", {Arg::String(host->NewGuardedString(text)),
                                        Arg::String(host->NewGuardedString(pattern))})
                        .boolean);
        const std::vector<std::int32_t> want = model::Boundaries(text, pattern);
        const auto count = static_cast<std::int32_t>(want.size() - 1);
        ASSERT_EQ(split.GetInteger("Count"), count);
        const std::vector<std::int32_t> block = TableBlockOf(split);
        ASSERT_GE(block.size(), want.size());
        ASSERT_TRUE(std::equal(want.begin(), want.end(), block.begin()));
        const auto nonZero =
            std::find_if(block.begin() + static_cast<std::ptrdiff_t>(want.size()), block.end(),
                         [](std::int32_t entry) { return entry != 0; });
        ASSERT_EQ(nonZero, block.end()) << "entry " << (nonZero - block.begin()) << " is "
                                        << *nonZero << ", past the table's " << want.size();
        const model::SplitState state = model::Split(text, pattern);
        split.SetInteger("Count", count + 16);
        for (std::int32_t i = count + 1; i <= count + 16; ++i) {
          const sim::Result item = split.Call("Item", {Arg::Integer(i)});
          ASSERT_EQ(item.isNil ? model::Text() : model::Text(item.text),
                    model::Item(state, text, pattern, count + 16, i))
              << "item " << i;
        }
      }
    }
  }
}

}  // namespace

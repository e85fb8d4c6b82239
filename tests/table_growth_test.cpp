// The table's growth arithmetic, called directly on the plug-in's objects
// linked into this test: the largest block a text can need, the prediction
// from the density so far, the reservation sized from it, and the moves
// between reservations replayed over many texts, at sizes the simulator's
// texts cannot reach (texts of 1 to 2 GiB).
#include "split/table_growth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "memory/zero_filled_alloc.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// The block the growth reaches for `entries` entries, doubling step by step
// as BuildTable does, refused where CanDouble refuses.
std::uint64_t BlockReachedFor(std::int64_t entries) {
  std::size_t bytes = qvx::kFirstTableBytes;
  for (std::int32_t limit = qvx::kFirstTableLimit; limit <= entries; limit *= 2) {
    if (!qvx::CanDouble(bytes, limit)) break;
    bytes *= 2;
  }
  return bytes;
}

TEST(LargestTableBytes, IsTheBlockTheGrowthCanReach) {
  struct Case {
    std::int32_t n, m;
  };
  const Case cases[] = {
      {0, 1},         {1, 1},          {1021, 1},       {1022, 1},       {1023, 1},
      {2045, 1},      {2046, 1},       {64 << 20, 1},   {64 << 20, 16},  {1 << 30, 1},
      {INT32_MAX, 7}, {1072693247, 1}, {1072693248, 1}, {2145386494, 1}, {2145386495, 1},
      {INT32_MAX, 1}, {INT32_MAX, 2},  {100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " bytes at a " + std::to_string(c.m) + "-byte delimiter");
    const std::int64_t mostEntries = std::int64_t{c.m > 0 ? c.n / c.m : 0} + 1;
    EXPECT_EQ(qvx::LargestTableBytes(c.n, c.m), BlockReachedFor(mostEntries));
  }
}

// The growth refuses a limit past INT32_MAX / 2: a table never passes
// 8 GiB, however long the text at a one-byte delimiter (16 GiB were
// reserved for it before), nor on 32-bit half the address space.
TEST(LargestTableBytes, StopsWhereTheGrowthIsRefused) {
  const std::uint64_t most = sizeof(void*) == 8 ? 8 * kGiB : 1 * kGiB;
  EXPECT_EQ(qvx::LargestTableBytes(2145386495, 1), most);
  EXPECT_EQ(qvx::LargestTableBytes(INT32_MAX, 1), most);
  EXPECT_FALSE(qvx::CanDouble(4096u << 21, 1023 << 21));
}

// A dense text of 1 GiB or more predicts tables past 4 GiB: exact on every
// target, 32-bit included, where a size_t would wrap.
TEST(PredictedTableBytes, IsExactPastTheAddressSpace) {
  struct Case {
    std::int64_t entries, scanned;
    std::int32_t n;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {1023, 2046, 2046, (1023 + 2) * 4},
      {262143, 524286, 64 << 20, ((262143ull * (64 << 20)) / 524286 + 2) * 4},
      // One delimiter per byte of a 1.5 GiB text, after its first 2 MiB.
      {2 << 20, 2 << 20, 3 << 29, ((3ull << 29) + 2) * 4},
      {1023, 1023, INT32_MAX, (static_cast<std::uint64_t>(INT32_MAX) + 2) * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries in " + std::to_string(c.scanned) + " of " +
                 std::to_string(c.n) + " bytes");
    EXPECT_EQ(qvx::PredictedTableBytes(c.entries, c.scanned, c.n), c.bytes);
  }
  EXPECT_GT(qvx::PredictedTableBytes(2 << 20, 2 << 20, 3 << 29), 4 * kGiB);
}

TEST(ReservationBytes, IsTheGrowthPointHoldingThePredictionWithAnEighthToSpare) {
  struct Case {
    const char* name;
    std::int64_t entries, scanned;
    std::int32_t n;
    std::size_t largest;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      // 7.06 M entries of a 64 MiB CSV text: 28 MB, its 32 MiB block.
      {"csv", 262143, 2376000, 64 << 20, 256 << 20, 32 * kMiB},
      // One entry per 4 bytes: a table as large as the text. Predicted
      // within an eighth below a growth point: the next one.
      {"14 MiB", 262143, 1048572, 14 << 20, 256 << 20, 16 * kMiB},
      {"15 MiB", 262143, 1048572, 15 << 20, 256 << 20, 32 * kMiB},
      // Predicted within 1 MiB, its spare past it: kept to 1 MiB, since a
      // reservation of a large page takes large pages from its first byte.
      {"1 MiB, spare past it", 16383, 1 << 20, 16 << 20, 64 << 20, 1 * kMiB},
      {"past 1 MiB", 16400, 1 << 20, 16 << 20, 64 << 20, 2 * kMiB},
      // Never more than the text can need.
      {"capped", 262143, 262143, 64 << 20, 8 << 20, 8 * kMiB},
      // A 1.5 GiB dense text on 32-bit: capped, not wrapped to a small block.
      {"past 4 GiB", 2 << 20, 2 << 20, 3 << 29, 1u << 30, 1 * kGiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t bytes = qvx::ReservationBytes(c.entries, c.scanned, c.n, c.largest);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(bytes & (bytes - 1), 0u) << "a growth point";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The moves of a growing table, replayed: the split's growth decisions
// (TableGrowth, and the allocator's ZeroFilledGrowthMoves) at each point
// where a text's entry count reaches the limit, for texts described by
// their density alone, up to the longest a host string can be.

// A run of `bytes` bytes of fields of `gap` bytes, each followed by the
// one-byte delimiter (gap 0: every byte a delimiter).
struct DensityRun {
  std::int64_t bytes;
  std::int64_t gap;
};

// The text's occurrences: where the one numbered `index` (from 0) ends.
class Profile {
 public:
  explicit Profile(const std::vector<DensityRun>& runs) {
    for (const DensityRun& r : runs) {
      const std::int64_t period = r.gap + 1;
      const std::int64_t count = r.bytes / period;
      if (count == 0) continue;
      runs_.push_back({start_, period, first_, count});
      start_ += count * period;
      first_ += count;
    }
  }
  std::int32_t bytes() const { return static_cast<std::int32_t>(start_); }
  std::int64_t occurrences() const { return first_; }
  // The byte after occurrence `index`: where the scan goes on from.
  std::int64_t EndOf(std::int64_t index) const {
    for (const Piece& p : runs_) {
      if (index < p.first + p.count) return p.start + (index - p.first + 1) * p.period;
    }
    return start_;
  }

 private:
  struct Piece {
    std::int64_t start, period, first, count;
  };
  std::vector<Piece> runs_;
  std::int64_t start_ = 0;
  std::int64_t first_ = 0;
};

// What the replay saw: the reservations moved into, and the largest block
// copied by a move out of a reservation.
struct Replayed {
  int reservations = 0;
  std::uint64_t largestMoveOut = 0;
  std::uint64_t finalBlock = 0;
};

// The split's loop over growths, with every reservation had: the table
// starts in a 4 KiB heap block and doubles each time its entry count
// reaches the limit.
Replayed Replay(const Profile& text) {
  const std::int32_t n = text.bytes();
  qvx::TableGrowth growth(n, 1);
  std::size_t block = qvx::kFirstTableBytes;
  std::size_t room = block;  // a heap block: as large as it is
  bool inReservation = false;
  Replayed seen;
  for (std::int64_t limit = qvx::kFirstTableLimit; text.occurrences() + 1 >= limit; limit *= 2) {
    if (!qvx::CanDouble(block, static_cast<std::int32_t>(limit))) break;
    const std::int64_t from = text.EndOf(limit - 2);  // after the (limit - 1)th occurrence
    const std::size_t grown = block * 2;
    const std::size_t reserve = growth.Reserve(limit, from, grown, room);
    EXPECT_LE(reserve, qvx::LargestTableBytes(n, 1));
    const bool moved = qvx::ZeroFilledGrowthMoves(room, grown, reserve);
    if (moved) {
      if (inReservation && block > seen.largestMoveOut) seen.largestMoveOut = block;
      room = reserve < grown ? grown : reserve;
      inReservation = true;
    } else if (grown > room) {
      room = grown;  // copied into a heap block of its size
      inReservation = false;
    }
    growth.Grown(limit, from, moved);
    block = grown;
  }
  seen.reservations = growth.reservations();
  seen.finalBlock = block;
  return seen;
}

std::string Describe(const std::vector<DensityRun>& runs) {
  std::string s;
  for (const DensityRun& r : runs) {
    s += (s.empty() ? "" : ", ") + std::to_string(r.bytes) + " bytes at gap " +
         std::to_string(r.gap);
  }
  return s;
}

// `steps` runs of `bytes` bytes in all, each `growth` times as long as the
// one before, the gap halving from run to run: a density that rises step
// by step (the rows of alloc_failure_test's RisingSteps).
std::vector<DensityRun> RisingSteps(int steps, std::int64_t bytes, std::int64_t firstGap,
                                    double growth) {
  double sum = 0;
  for (int i = 0; i < steps; ++i) sum += std::pow(growth, i);
  std::vector<DensityRun> runs;
  std::int64_t gap = firstGap;
  for (int i = 0; i < steps; ++i, gap /= 2) {
    runs.push_back(
        {static_cast<std::int64_t>(static_cast<double>(bytes) * std::pow(growth, i) / sum), gap});
  }
  return runs;
}

// The profiles of the simulator's rows (alloc_failure_test), then random
// ones: 1 to 12 runs, each of a random share of a text of up to 2^31 - 1
// bytes, at gaps from 0 to 4095 on a log scale, half of them sorted so
// that the density rises run by run.
TEST(TableGrowth, MovesOnFromItsFirstReservationAtMostTwice) {
  std::vector<std::vector<DensityRun>> profiles = {
      {{16 << 20, 63}},
      // A comma every 64 bytes, then every 8, then every byte.
      {{(16 << 20) / 3, 63}, {(16 << 20) / 3, 7}, {(16 << 20) / 3, 0}},
      {{1080000, 3}, {1500000, 0}},
      RisingSteps(7, 7 * (2 << 20), 64, 1),
      // A comma every 64 bytes, then every 32, down to every byte, each run
      // half as long again as the one before: 44.9 MB.
      RisingSteps(11, 44900000, 63, 1.5),
  };
  const std::ptrdiff_t kNamedProfiles = static_cast<std::ptrdiff_t>(profiles.size());

  std::mt19937_64 random(20270101);
  for (int i = 0; i < 4000; ++i) {
    const int runs = 1 + static_cast<int>(random() % 12);
    const std::int64_t total = 1 + static_cast<std::int64_t>(random() % INT32_MAX);
    std::vector<std::uint64_t> weights;
    std::uint64_t sum = 0;
    for (int r = 0; r < runs; ++r) sum += weights.emplace_back(1 + random() % 1000);
    std::vector<DensityRun> profile;
    for (int r = 0; r < runs; ++r) {
      const auto gap =
          static_cast<std::int64_t>(std::exp2(static_cast<double>(random() % 1200) / 100)) - 1;
      profile.push_back(
          {static_cast<std::int64_t>(static_cast<std::uint64_t>(total) * weights[r] / sum), gap});
    }
    if (i % 2 == 0) {
      std::sort(profile.begin(), profile.end(),
                [](const DensityRun& a, const DensityRun& b) { return a.gap > b.gap; });
    }
    profiles.push_back(profile);
  }

  int most = 0;
  std::uint64_t largestMoveOut = 0;
  for (const std::vector<DensityRun>& runs : profiles) {
    const Profile text(runs);
    const Replayed seen = Replay(text);
    EXPECT_LE(seen.reservations, 3) << Describe(runs);
    if (&runs - profiles.data() < kNamedProfiles) {
      std::printf("table-growth: %s: %d reservations\n", Describe(runs).c_str(), seen.reservations);
    }
    most = std::max(most, seen.reservations);
    largestMoveOut = std::max(largestMoveOut, seen.largestMoveOut);
  }
  std::printf(
      "table-growth: %zu profiles replayed, at most %d reservations (%d moves on from the first), "
      "the largest block moved out of one %.1f MiB\n",
      profiles.size(), most, most > 0 ? most - 1 : 0, static_cast<double>(largestMoveOut) / kMiB);
}

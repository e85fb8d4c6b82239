// The table's growth arithmetic, called directly on the plug-in's objects
// linked into this test: the largest block a text can need, the prediction
// from the density so far, and the reservation sized from it, at sizes
// the simulator's texts cannot reach (texts of 1 to 2 GiB).
#include "split/table_growth.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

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

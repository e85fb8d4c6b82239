// The zero-filled blocks, called directly on the plug-in's objects linked
// into this test: the alignment they promise, their zeros, and their bytes
// kept across growth and when shrunk to fit, for heap blocks, (on Linux)
// mapped ones and reserved ones, within their reservation and past it.
#include "memory/zero_filled_alloc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory/zero_filled_block.h"

#if defined(__linux__)
#include <fstream>
#include <sstream>
#endif

namespace {

using qvx::kZeroFilledBlockAlignment;
using qvx::zero_filled::BlockHeader;

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Whether the block's header and bytes lie in one entry of the process's
// memory map, writable: mremap can grow or move a mapped block only then.
// Holds trivially elsewhere (heap blocks, Windows).
::testing::AssertionResult IsOneWritableMapping(const void* block) {
#if defined(__linux__)
  const auto* header = qvx::zero_filled::HeaderOf(block);
  if (header->mapping == 0) return ::testing::AssertionSuccess();
  const std::uintptr_t first = Address(header);
  const std::uintptr_t end = Address(block) + header->size;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::string permissions;
    fields >> std::hex >> from >> dash >> to >> permissions;
    if (first < from || first >= to) continue;
    if (end > to || permissions.compare(0, 2, "rw") != 0) {
      std::ostringstream range;
      range << std::hex << first << "-" << end;
      return ::testing::AssertionFailure()
             << "the block " << range.str() << " ends past its first mapping, " << line;
    }
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no mapping holds the block";
#else
  (void)block;
  return ::testing::AssertionSuccess();
#endif
}

// Sizes of the join buffers and split tables: tiny, odd, the first table,
// and past the size from which Linux maps a block of its own.
const std::size_t kSizes[] = {0, 1, 7, 8, 23, 100, 4096, 65536, 1 << 20, 9 << 20};

bool AllZero(const void* block, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < bytes; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// A block of each kind of growth: plain (ZeroFilledGrow), into a
// reservation with room to spare, and into reservations each growth
// outgrows (so every growth moves into a new one).
struct Kind {
  const char* name;
  std::size_t reserveFactor;  // 0: ZeroFilledGrow
};
const Kind kKinds[] = {{"plain", 0}, {"reserving", 8}, {"outgrowing its reservation", 1}};

void* Allocate(const Kind& kind, std::size_t size) {
  if (kind.reserveFactor == 0) return qvx::ZeroFilledAlloc(size);
  void* block = qvx::ZeroFilledAlloc(size / 2);
  if (!block) return nullptr;
  void* grown = qvx::ZeroFilledGrowReserving(block, size, size * kind.reserveFactor);
  if (!grown) qvx::ZeroFilledFree(block);
  return grown;
}

void* Grow(const Kind& kind, void* block, std::size_t size) {
  if (kind.reserveFactor == 0) return qvx::ZeroFilledGrow(block, size);
  return qvx::ZeroFilledGrowReserving(block, size, size * kind.reserveFactor);
}

TEST(ZeroFilledBlocks, PromiseNoMoreAlignmentThanTheAllocatorsGive) {
  // The tables hold int32 entries, the join buffers bytes.
  static_assert(kZeroFilledBlockAlignment >= alignof(std::int32_t));
  // The header is placed at an allocator's address: claiming more alignment
  // for it than every allocator gives would let the compiler assume it.
  static_assert(alignof(BlockHeader) <= kZeroFilledBlockAlignment);
  // Many blocks at once, so that the allocator's own spacing shows.
  std::vector<void*> blocks;
  for (std::size_t round = 0; round < 8; ++round) {
    for (const std::size_t size : kSizes) {
      void* block = Allocate(kKinds[round % 3], size + round);
      ASSERT_NE(block, nullptr) << size;
      blocks.push_back(block);
    }
  }
  for (void* block : blocks) {
    EXPECT_EQ(Address(block) % kZeroFilledBlockAlignment, 0u) << block;
    EXPECT_EQ(Address(qvx::zero_filled::HeaderOf(block)) % alignof(BlockHeader), 0u) << block;
    qvx::ZeroFilledFree(block);
  }
}

TEST(ZeroFilledBlocks, AreZeroAndKeepTheirBytesWhenGrown) {
  for (const Kind& kind : kKinds) {
    for (const std::size_t size : kSizes) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(size) + " bytes");
      auto* block = static_cast<unsigned char*>(Allocate(kind, size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(qvx::ZeroFilledBlockSize(block), size);
      EXPECT_TRUE(AllZero(block, size));
      for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
      // Doubling, as the split table grows, twice.
      std::size_t grownSize = size;
      for (int growth = 0; growth < 2; ++growth) {
        const std::size_t next = grownSize * 2 + 16;
        auto* grown = static_cast<unsigned char*>(Grow(kind, block, next));
        ASSERT_NE(grown, nullptr);
        block = grown;
        EXPECT_EQ(Address(block) % kZeroFilledBlockAlignment, 0u);
        EXPECT_EQ(qvx::ZeroFilledBlockSize(block), next);
        for (std::size_t i = 0; i < size; ++i) {
          ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7 + 1)) << i;
        }
        EXPECT_TRUE(AllZero(block + size, next - size));
        EXPECT_TRUE(IsOneWritableMapping(block));
        grownSize = next;
      }
      // Done growing: the block keeps its size and bytes, wherever it is.
      block = static_cast<unsigned char*>(qvx::ZeroFilledShrinkToFit(block));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(Address(block) % kZeroFilledBlockAlignment, 0u);
      EXPECT_EQ(qvx::ZeroFilledBlockSize(block), grownSize);
      for (std::size_t i = 0; i < size; ++i) {
        ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7 + 1)) << i;
      }
      EXPECT_TRUE(AllZero(block + size, grownSize - size));
      qvx::ZeroFilledFree(block);
    }
  }
}

// What the split and the join never ask, answered all the same: growth to a
// smaller size or past half the address space refused with the block kept,
// a reservation past half the address space or below the size taken as the
// nearest it can be, pages prepared outside the block ignored, nil shrunk.
TEST(ZeroFilledBlocks, RefuseOrClampWhatNoCallerAsks) {
  constexpr std::size_t kTooLarge = SIZE_MAX / 2 + 1;
  EXPECT_EQ(qvx::ZeroFilledAlloc(kTooLarge), nullptr);
  EXPECT_EQ(qvx::ZeroFilledShrinkToFit(nullptr), nullptr);
  qvx::ZeroFilledPrepare(nullptr, 0, 4096);

  for (const std::size_t size : {std::size_t{4096}, std::size_t{300} << 10}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    auto* block = static_cast<unsigned char*>(qvx::ZeroFilledAlloc(size));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[size - 1] = 2;
    EXPECT_EQ(qvx::ZeroFilledGrow(block, size - 1), nullptr);
    EXPECT_EQ(qvx::ZeroFilledGrow(block, kTooLarge), nullptr);
    EXPECT_EQ(qvx::ZeroFilledGrowReserving(block, size - 1, size * 4), nullptr);
    EXPECT_EQ(qvx::ZeroFilledGrowReserving(block, kTooLarge, kTooLarge), nullptr);
    ASSERT_EQ(qvx::ZeroFilledBlockSize(block), size);
    // Past the block, no bytes, and a range cut at its end: hints only.
    qvx::ZeroFilledPrepare(block, size, 4096);
    qvx::ZeroFilledPrepare(block, 0, 0);
    qvx::ZeroFilledPrepare(block, size / 2, SIZE_MAX);

    // A reservation below the size is the size; one past half the address
    // space cannot be had, and the block grows all the same.
    block = static_cast<unsigned char*>(qvx::ZeroFilledGrowReserving(block, size * 2, size));
    ASSERT_NE(block, nullptr);
    block = static_cast<unsigned char*>(qvx::ZeroFilledGrowReserving(block, size * 4, SIZE_MAX));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(qvx::ZeroFilledBlockSize(block), size * 4);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[size - 1], 2);
    EXPECT_TRUE(AllZero(block + size, size * 3));
    qvx::ZeroFilledFree(qvx::ZeroFilledShrinkToFit(block));
  }
}

// A block in a reservation it has not filled: moved early into a larger
// one when it comes to expect sixteen times more (what it used of the old
// one goes with it), or grown past the reservation without asking for
// another (copied). Either way its bytes stay and the rest reads zero.
TEST(ZeroFilledBlocks, LeaveAReservationTheyHaveNotFilled) {
  struct Step {
    std::size_t size;
    std::size_t reserve;  // 0: ZeroFilledGrow
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"moved early", {{256 << 10, 512 << 10}, {300 << 10, 16 << 20}, {8 << 20, 0}}},
      {"grown past it", {{512 << 10, 1 << 20}, {4 << 20, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* block = static_cast<unsigned char*>(qvx::ZeroFilledAlloc(4096));
    ASSERT_NE(block, nullptr);
    std::size_t size = 4096;
    std::vector<std::size_t> marked;  // the last byte of each size, marked
    for (const Step& step : c.steps) {
      block[size - 1] = static_cast<unsigned char>(marked.size() + 1);
      marked.push_back(size - 1);
      void* grown = step.reserve ? qvx::ZeroFilledGrowReserving(block, step.size, step.reserve)
                                 : qvx::ZeroFilledGrow(block, step.size);
      ASSERT_NE(grown, nullptr);
      block = static_cast<unsigned char*>(grown);
      ASSERT_EQ(qvx::ZeroFilledBlockSize(block), step.size);
      for (std::size_t k = 0; k < marked.size(); ++k) EXPECT_EQ(block[marked[k]], k + 1);
      EXPECT_TRUE(AllZero(block + size, step.size - size));
      EXPECT_TRUE(IsOneWritableMapping(block));
      size = step.size;
    }
    qvx::ZeroFilledFree(qvx::ZeroFilledShrinkToFit(block));
  }
}

// A block rewritten by its owner: what it wrote past where it now says its
// bytes end is zeroed, and nothing more is touched.
TEST(ZeroFilledBlocks, RewrittenReadZeroPastWhatIsWrittenNow) {
  for (const std::size_t size : {std::size_t{64}, std::size_t{4096}, std::size_t{1} << 20}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    auto* block = static_cast<unsigned char*>(qvx::ZeroFilledAlloc(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(qvx::ZeroFilledWrittenBytes(block), 0u);
    std::memset(block, 0xAB, size / 2);
    qvx::ZeroFilledMarkWritten(block, size / 2);
    EXPECT_EQ(qvx::ZeroFilledWrittenBytes(block), size / 2);
    // Past the block is cut to it.
    qvx::ZeroFilledMarkWritten(block, size * 2);
    EXPECT_EQ(qvx::ZeroFilledWrittenBytes(block), size);
    qvx::ZeroFilledMarkWritten(block, size / 2);
    // Rewritten shorter: the rest of the old bytes read zero again.
    std::memset(block, 0xCD, size / 8);
    qvx::ZeroFilledMarkWritten(block, size / 8);
    for (std::size_t i = 0; i < size / 8; ++i) ASSERT_EQ(block[i], 0xCD) << i;
    EXPECT_TRUE(AllZero(block + size / 8, size - size / 8));
    // Grown, the mark goes with the bytes.
    block = static_cast<unsigned char*>(qvx::ZeroFilledGrowReserving(block, size * 2, size * 8));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(qvx::ZeroFilledWrittenBytes(block), size / 8);
    qvx::ZeroFilledMarkWritten(block, 0);
    EXPECT_TRUE(AllZero(block, size * 2));
    qvx::ZeroFilledFree(block);
  }
  qvx::ZeroFilledMarkWritten(nullptr, 8);
  EXPECT_EQ(qvx::ZeroFilledWrittenBytes(nullptr), 0u);
}

// A block cut to a smaller size keeps its first bytes; what lay past them
// reads zero when the block grows again, on the same pages or new ones,
// and the block holds no more than a new one of its size would.
TEST(ZeroFilledBlocks, ShrunkKeepTheirFirstBytesAndGrowBackZero) {
  struct Case {
    const char* name;
    std::size_t from, reserve, to;  // reserve 0: a block of its own
  };
  const Case cases[] = {
      {"heap to heap", 64 << 10, 0, 4096},
      {"reserved to heap", 4 << 20, 8 << 20, 16 << 10},
      {"reserved to reserved", 4 << 20, 16 << 20, 512 << 10},
      {"mapped to reserved", 9 << 20, 0, 1 << 20},
      {"mapped, an odd size", 9 << 20, 0, (1 << 20) + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* made = qvx::ZeroFilledAlloc(c.reserve ? 4096 : c.from);
    ASSERT_NE(made, nullptr);
    if (c.reserve) made = qvx::ZeroFilledGrowReserving(made, c.from, c.reserve);
    ASSERT_NE(made, nullptr);
    auto* block = static_cast<unsigned char*>(made);
    for (std::size_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i % 251 + 1);
    qvx::ZeroFilledMarkWritten(block, c.from);

    block = static_cast<unsigned char*>(qvx::ZeroFilledShrink(block, c.to));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(qvx::ZeroFilledBlockSize(block), c.to);
    EXPECT_LE(qvx::ZeroFilledWrittenBytes(block), c.to);
    EXPECT_LE(qvx::ZeroFilledRoomBytes(block), c.to + 4096) << "holds what a new block would";
    for (std::size_t i = 0; i < c.to; ++i) {
      ASSERT_EQ(block[i], static_cast<unsigned char>(i % 251 + 1)) << i;
    }
    EXPECT_TRUE(IsOneWritableMapping(block));
    // Grown back: every byte past the cut reads zero, the old ones too.
    block = static_cast<unsigned char*>(qvx::ZeroFilledGrowReserving(block, c.from, c.from));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllZero(block + c.to, c.from - c.to));
    EXPECT_TRUE(IsOneWritableMapping(block));
    EXPECT_EQ(block[c.to - 1], static_cast<unsigned char>((c.to - 1) % 251 + 1));
    qvx::ZeroFilledFree(block);
  }
  // Not smaller: the block as it is.
  void* block = qvx::ZeroFilledAlloc(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(qvx::ZeroFilledShrink(block, 100), block);
  EXPECT_EQ(qvx::ZeroFilledShrink(block, 200), block);
  EXPECT_EQ(qvx::ZeroFilledBlockSize(block), 100u);
  qvx::ZeroFilledFree(block);
  EXPECT_EQ(qvx::ZeroFilledShrink(nullptr, 0), nullptr);
}

}  // namespace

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

namespace {

using qvx::kZeroFilledBlockAlignment;
using qvx::zero_filled::BlockHeader;

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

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
      size = step.size;
    }
    qvx::ZeroFilledFree(qvx::ZeroFilledShrinkToFit(block));
  }
}

}  // namespace

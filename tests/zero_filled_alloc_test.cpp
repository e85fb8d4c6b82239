// The zero-filled blocks, called directly on the plug-in's objects linked
// into this test: the alignment they promise, their zeros, and their bytes
// kept across growth, for heap blocks and (on Linux) mapped ones.
#include "memory/zero_filled_alloc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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

TEST(ZeroFilledBlocks, PromiseNoMoreAlignmentThanTheAllocatorsGive) {
  // The tables hold int32 entries, the join buffers bytes.
  static_assert(kZeroFilledBlockAlignment >= alignof(std::int32_t));
  // The header is placed at an allocator's address: claiming more alignment
  // for it than every allocator gives would let the compiler assume it.
  static_assert(alignof(BlockHeader) <= kZeroFilledBlockAlignment);
  // Many blocks at once, so that the allocator's own spacing shows.
  std::vector<void*> blocks;
  for (int round = 0; round < 8; ++round) {
    for (const std::size_t size : kSizes) {
      void* block = qvx::ZeroFilledAlloc(size + static_cast<std::size_t>(round));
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
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    auto* block = static_cast<unsigned char*>(qvx::ZeroFilledAlloc(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(qvx::ZeroFilledBlockSize(block), size);
    EXPECT_TRUE(AllZero(block, size));
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
    // Doubling, as the split table grows, and twice more.
    std::size_t grownSize = size;
    for (int growth = 0; growth < 2; ++growth) {
      const std::size_t next = grownSize * 2 + 16;
      auto* grown = static_cast<unsigned char*>(qvx::ZeroFilledGrow(block, next));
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
    qvx::ZeroFilledFree(block);
  }
}

}  // namespace

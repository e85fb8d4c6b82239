// What the platforms' zero-filled allocators share: the header before each
// block, and the calls each platform's file provides.
//
// The header holds the size asked for, which ZeroFilledBlockSize reports,
// and what the platform needs to give the block back.
#pragma once

#include <cstddef>

#include "memory/zero_filled_alloc.h"

namespace qvx {
namespace zero_filled {

struct BlockHeader {
  std::size_t size;  // bytes handed out
  // Bytes mapped (Linux) or reserved (Windows), header included; 0 for
  // heap blocks.
  std::size_t mapping;
  // Bytes of the mapping before the header (Linux: a reservation is
  // aligned to a large page inside its mapping); 0 elsewhere.
  std::size_t leading;
  std::size_t unused;  // keeps the header a multiple of 8 bytes
};
// Any allocator's address (8-aligned or better) plus the header stays
// aligned as promised.
static_assert(sizeof(BlockHeader) % kZeroFilledBlockAlignment == 0);

inline BlockHeader* HeaderOf(const void* block) {
  return static_cast<BlockHeader*>(const_cast<void*>(block)) - 1;
}

inline void* HandOut(BlockHeader* header, std::size_t size, std::size_t mapping,
                     std::size_t leading = 0) {
  header->size = size;
  header->mapping = mapping;
  header->leading = leading;
  return header + 1;
}

// The platform's part, in zero_filled_alloc_linux.cpp or
// zero_filled_alloc_windows.cpp. Sizes are already checked: header + size
// cannot wrap.
//
// A new zero-filled block of `size` bytes, or nil.
void* AllocateBlock(std::size_t size);
// The same, for a block that may grow to `maxSize` bytes (>= size).
void* AllocateGrowableBlock(std::size_t size, std::size_t maxSize);
// Gives the block behind `header` back.
void FreeBlock(BlockHeader* header);
// `block` grown to `size` bytes without copying, or nil (then the caller
// copies into a new block; `block` is as it was).
void* GrowInPlace(void* block, std::size_t size);
// Takes the pages of `bytes` bytes of the block from `from` on, where the
// platform can; the range lies inside the block.
void PreparePages(BlockHeader* header, std::size_t from, std::size_t bytes);

}  // namespace zero_filled
}  // namespace qvx

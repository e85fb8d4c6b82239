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
  // Bytes of address space from the header on: a mapping's length (Linux)
  // or a reservation's (Windows); 0 for heap blocks. Only the part the
  // block uses is writable memory, the rest is address space set aside.
  std::size_t mapping;
};
// Any allocator's address (8-aligned or better) plus the header stays
// aligned as promised: two words are 8 bytes on 32-bit builds, 16 on
// 64-bit ones.
static_assert(sizeof(BlockHeader) % kZeroFilledBlockAlignment == 0);

inline BlockHeader* HeaderOf(const void* block) {
  return static_cast<BlockHeader*>(const_cast<void*>(block)) - 1;
}

inline void* HandOut(BlockHeader* header, std::size_t size, std::size_t mapping) {
  header->size = size;
  header->mapping = mapping;
  return header + 1;
}

// The platform's part, in zero_filled_alloc_linux.cpp or
// zero_filled_alloc_windows.cpp. Sizes are already checked: header + size
// cannot wrap.
//
// A new zero-filled block of `size` bytes, or nil.
void* AllocateBlock(std::size_t size);
// Gives the block behind `header` back.
void FreeBlock(BlockHeader* header);
// Whether the block's own address space holds `size` bytes, so that
// GrowInPlace needs no move.
bool HasRoomFor(const BlockHeader* header, std::size_t size);
// `block` grown to `size` bytes without copying, or nil (then the caller
// copies into a new block; `block` is as it was).
void* GrowInPlace(void* block, std::size_t size);
// Whether a block growing to `size` bytes gains by moving into a
// reservation, against growing by copies.
bool ReservationPays(std::size_t size);
// `block` grown to `size` bytes in new address space set aside for
// `reserve` bytes (>= size), or nil (`block` is as it was).
void* MoveIntoReservation(void* block, std::size_t size, std::size_t reserve);
// `block` with the address space it will never use given back.
void* ShrinkToFit(void* block);
// Takes the pages of `bytes` bytes of the block from `from` on, where the
// platform can; the range lies inside the block.
void PreparePages(BlockHeader* header, std::size_t from, std::size_t bytes);

}  // namespace zero_filled
}  // namespace qvx

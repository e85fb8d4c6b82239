// What the platforms' zero-filled allocators share: the header before each
// block, and the calls each platform's file provides.
//
// The header holds the size asked for, which ZeroFilledBlockSize reports,
// and what the platform needs to give the block back.
#pragma once

#include <cstddef>
#include <cstring>

#include "memory/zero_filled_alloc.h"

namespace qvx {
namespace zero_filled {

// Aligned so that any allocator's address (8-aligned or better) plus the
// header stays aligned as promised: 16 bytes on 32-bit builds (a word of
// padding), 24 on 64-bit ones.
struct alignas(kZeroFilledBlockAlignment) BlockHeader {
  std::size_t size;  // bytes handed out
  // Bytes of address space from the header on: a mapping's length (Linux)
  // or a reservation's (Windows); 0 for heap blocks. Only the part the
  // block uses is writable memory, the rest is address space set aside.
  std::size_t mapping;
  // Bytes from the block's start that its owner may have written
  // (ZeroFilledMarkWritten); every byte past them reads zero.
  std::size_t written;
};
static_assert(sizeof(BlockHeader) % kZeroFilledBlockAlignment == 0);

inline BlockHeader* HeaderOf(const void* block) {
  return static_cast<BlockHeader*>(const_cast<void*>(block)) - 1;
}

// Zeroes what the owner wrote of the block's bytes [from, to), and counts
// nothing past `from` as written: for a caller that has given back, or
// will never hand out, what lies past `to`.
inline void ZeroWrittenPast(BlockHeader* header, std::size_t from, std::size_t to) {
  const std::size_t end = header->written < to ? header->written : to;
  if (end > from) std::memset(reinterpret_cast<char*>(header + 1) + from, 0, end - from);
  if (header->written > from) header->written = from;
}

inline void* HandOut(BlockHeader* header, std::size_t size, std::size_t mapping,
                     std::size_t written = 0) {
  header->size = size;
  header->mapping = mapping;
  header->written = written;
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
// A mapped or reserved `block` cut to `size` bytes (below its size, and
// one for which ReservationPays): its first `size` bytes kept, what lies
// past them given back, or `block` as it was. Bytes its owner wrote past
// `size` on kept pages are zeroed.
void* ShrinkMapping(void* block, std::size_t size);

// The shared half's (zero_filled_alloc.cpp): a new block of `size` bytes
// holding the first `size` of `header`'s block, which is given back; nil
// when none can be had (the old block is left as it was).
void* CopyIntoNewBlock(BlockHeader* header, std::size_t size);
// Takes the pages of `bytes` bytes of the block from `from` on, where the
// platform can; the range lies inside the block.
void PreparePages(BlockHeader* header, std::size_t from, std::size_t bytes);

}  // namespace zero_filled
}  // namespace qvx

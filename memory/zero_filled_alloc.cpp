// The platform-independent half of the zero-filled blocks: size checks and
// the copying growth for blocks the platform cannot grow in place.
#include "memory/zero_filled_alloc.h"

#include <cstdint>
#include <cstring>

#include "memory/zero_filled_block.h"

namespace qvx {

using zero_filled::HeaderOf;

void* ZeroFilledAlloc(std::size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;  // also keeps header + size from wrapping
  return zero_filled::AllocateBlock(size);
}

void ZeroFilledFree(void* block) {
  if (block) zero_filled::FreeBlock(HeaderOf(block));
}

void ZeroFilledPrepare(void* block, std::size_t from, std::size_t bytes) {
  const std::size_t size = ZeroFilledBlockSize(block);
  if (from >= size) return;
  if (bytes > size - from) bytes = size - from;
  if (bytes > 0) zero_filled::PreparePages(HeaderOf(block), from, bytes);
}

std::size_t ZeroFilledBlockSize(const void* block) { return block ? HeaderOf(block)->size : 0; }

std::size_t ZeroFilledRoomBytes(const void* block) {
  if (!block) return 0;
  const zero_filled::BlockHeader* header = HeaderOf(block);
  return header->mapping ? header->mapping - sizeof(*header) : header->size;
}

std::size_t ZeroFilledWrittenBytes(const void* block) {
  return block ? HeaderOf(block)->written : 0;
}

void ZeroFilledMarkWritten(void* block, std::size_t bytes) {
  if (!block) return;
  zero_filled::BlockHeader* header = HeaderOf(block);
  if (bytes > header->size) bytes = header->size;
  zero_filled::ZeroWrittenPast(header, bytes, header->size);
  header->written = bytes;
}

void* ZeroFilledShrink(void* block, std::size_t size) {
  if (!block || size >= HeaderOf(block)->size) return block;
  zero_filled::BlockHeader* header = HeaderOf(block);
  // A block a fresh one of `size` bytes would hold in a mapping keeps its
  // first pages; a smaller one moves into a heap block, as a fresh one of
  // its size would be.
  if (header->mapping && zero_filled::ReservationPays(size)) {
    return zero_filled::ShrinkMapping(block, size);
  }
  void* fitted = zero_filled::CopyIntoNewBlock(header, size);
  return fitted ? fitted : block;
}

namespace zero_filled {

void* CopyIntoNewBlock(BlockHeader* header, std::size_t size) {
  void* fitted = AllocateBlock(size);
  if (!fitted) return nullptr;
  std::memcpy(fitted, header + 1, size);
  HeaderOf(fitted)->written = header->written < size ? header->written : size;
  FreeBlock(header);
  return fitted;
}

}  // namespace zero_filled

void* ZeroFilledGrow(void* block, std::size_t size) {
  const std::size_t oldSize = ZeroFilledBlockSize(block);
  if (size < oldSize || size > SIZE_MAX / 2) return nullptr;
  if (void* moved = zero_filled::GrowInPlace(block, size)) return moved;
  void* grown = ZeroFilledAlloc(size);
  if (!grown) return nullptr;
  std::memcpy(grown, block, oldSize);
  HeaderOf(grown)->written = HeaderOf(block)->written;
  ZeroFilledFree(block);
  return grown;
}

void* ZeroFilledGrowReserving(void* block, std::size_t size, std::size_t reserve) {
  if (size < ZeroFilledBlockSize(block) || size > SIZE_MAX / 2) return nullptr;
  if (reserve > SIZE_MAX / 2) reserve = SIZE_MAX / 2;  // no block grows past that
  if (reserve < size) reserve = size;
  // A heap block has no room of its own: it cannot grow where it is.
  const std::size_t room = HeaderOf(block)->mapping ? ZeroFilledRoomBytes(block) : 0;
  if (ZeroFilledGrowthMoves(room, size, reserve)) {
    if (void* moved = zero_filled::MoveIntoReservation(block, size, reserve)) return moved;
  }
  return ZeroFilledGrow(block, size);
}

bool ZeroFilledGrowthMoves(std::size_t room, std::size_t size, std::size_t reserve) {
  // Also a reservation too small for what is now expected is left while
  // the block is small enough to be copied for little (Windows copies it):
  // later, the move would copy a block that has grown large. A block's
  // room is its mapping less its header: it holds `size` exactly when its
  // whole pages (Linux) or committed pages (Windows) fit in the mapping.
  const bool outgrown = size > room;
  const bool outexpected = reserve > room && size <= reserve / 16;
  return (outgrown || outexpected) && zero_filled::ReservationPays(size);
}

void* ZeroFilledShrinkToFit(void* block) { return block ? zero_filled::ShrinkToFit(block) : block; }

}  // namespace qvx

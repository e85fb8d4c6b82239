// Zero-filled blocks on Windows.
//
// Blocks come from GlobalAlloc's zero-filling fixed memory, and grow by
// copying into a new one. A block that may grow large instead sets aside
// (reserves) the address space for the most it may need, and commits pages
// as it grows: fresh commits are zero-filled, and nothing is copied.
//
// Filling a 34 MB table (8 564 655 entries, a 32 MiB text of CSV-like
// lines) took 77 ms with GlobalAlloc, a copy per doubling, and 28 ms with one
// reservation committed as the table grew (most of that the first touch of
// fresh pages: 25 ms).
#include <windows.h>

#include "memory/zero_filled_block.h"

namespace qvx {
namespace zero_filled {
namespace {

// A block that can grow to less than this gets no reservation: its copies
// cost less than the calls that reserve and commit.
constexpr std::size_t kReservedBlockBytes = 1024 * 1024;

// Address space is reserved in units of this (the allocation granularity
// on every Windows), pages committed in units of 4 KiB.
constexpr std::size_t kReservationUnit = 64 * 1024;
constexpr std::size_t kPageBytes = 4096;

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// The committed pages of a reserved block of `size` bytes, header included.
std::size_t CommittedFor(std::size_t size) {
  return RoundUp(sizeof(BlockHeader) + size, kPageBytes);
}

bool Commit(void* start, std::size_t bytes) {
  return VirtualAlloc(start, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

}  // namespace

void* AllocateBlock(std::size_t size) {
  // GPTR: fixed memory, zero-filled (8-aligned on 32-bit Windows).
  auto* header = static_cast<BlockHeader*>(GlobalAlloc(GPTR, sizeof(BlockHeader) + size));
  return header ? HandOut(header, size, 0) : nullptr;
}

// A reservation that cannot be had (a 32-bit address space is often too
// fragmented for a large one) or committed leaves a GlobalAlloc block,
// grown by copying as before.
void* AllocateGrowableBlock(std::size_t size, std::size_t maxSize) {
  if (maxSize < kReservedBlockBytes) return AllocateBlock(size);
  const std::size_t reserved = RoundUp(sizeof(BlockHeader) + maxSize, kReservationUnit);
  if (reserved < maxSize) return AllocateBlock(size);  // wrapped
  void* base = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_READWRITE);
  if (!base) return AllocateBlock(size);
  if (!Commit(base, CommittedFor(size))) {
    VirtualFree(base, 0, MEM_RELEASE);
    return AllocateBlock(size);
  }
  return HandOut(static_cast<BlockHeader*>(base), size, reserved);
}

void FreeBlock(BlockHeader* header) {
  if (header->mapping) {
    VirtualFree(header, 0, MEM_RELEASE);
  } else {
    GlobalFree(header);
  }
}

// A reserved block grows by committing the pages it lacks, as long as its
// reservation holds them; GlobalAlloc blocks are copied by the caller.
void* GrowInPlace(void* block, std::size_t size) {
  BlockHeader* header = HeaderOf(block);
  if (!header->mapping || size > header->mapping - sizeof(BlockHeader)) return nullptr;
  const std::size_t committed = CommittedFor(header->size);
  const std::size_t needed = CommittedFor(size);
  if (needed > committed &&
      !Commit(reinterpret_cast<char*>(header) + committed, needed - committed)) {
    return nullptr;
  }
  header->size = size;
  return block;
}

// Committed pages arrive by fault on first touch; Windows has no call that
// takes fresh anonymous pages ahead of it.
void PreparePages(BlockHeader*, std::size_t, std::size_t) {}

}  // namespace zero_filled
}  // namespace qvx

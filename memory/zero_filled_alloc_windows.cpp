// Zero-filled blocks on Windows.
//
// Blocks come from GlobalAlloc's zero-filling fixed memory, and grow by
// copying into a new one. A table that will grow large instead moves, once,
// into a reservation of the address space it is expected to need, and
// commits pages as it grows: fresh commits are zero-filled, and nothing is
// copied (a large table fills in about a third of the time it takes with a
// copy per doubling: docs/PERFORMANCE.md, "How the constants were chosen").
#include <windows.h>

#include <cstring>

#include "memory/zero_filled_block.h"

namespace qvx {
namespace zero_filled {
namespace {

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

char* BytesAt(BlockHeader* header, std::size_t offset) {
  return reinterpret_cast<char*>(header) + offset;
}

// Whether the block's reservation holds `size` bytes, so that GrowInPlace
// needs no move.
bool HasRoomFor(const BlockHeader* header, std::size_t size) {
  return header->mapping != 0 && CommittedFor(size) <= header->mapping;
}

}  // namespace

void* AllocateBlock(std::size_t size) {
  // GPTR: fixed memory, zero-filled (8-aligned on 32-bit Windows).
  auto* header = static_cast<BlockHeader*>(GlobalAlloc(GPTR, sizeof(BlockHeader) + size));
  return header ? HandOut(header, size, 0) : nullptr;
}

void FreeBlock(BlockHeader* header) {
  if (header->mapping) {
    VirtualFree(header, 0, MEM_RELEASE);
  } else {
    GlobalFree(header);
  }
}

// From 256 KiB on a growing block moves into a reservation, as on Linux:
// larger GlobalAlloc blocks are address space of their own, reserved,
// committed and copied into at every growth.
bool ReservationPays(std::size_t size) { return size >= 256 * 1024; }

// A reserved block grows by committing the pages it lacks, as long as its
// reservation holds them; GlobalAlloc blocks are copied by the caller.
void* GrowInPlace(void* block, std::size_t size) {
  BlockHeader* header = HeaderOf(block);
  if (!HasRoomFor(header, size)) return nullptr;
  const std::size_t committed = CommittedFor(header->size);
  const std::size_t needed = CommittedFor(size);
  if (needed > committed &&
      !Commit(reinterpret_cast<char*>(header) + committed, needed - committed)) {
    return nullptr;
  }
  header->size = size;
  return block;
}

// A reservation that cannot be had (a 32-bit address space is often too
// fragmented for a large one) or committed leaves the block as it was, to
// grow by copying. The block's bytes are copied: Windows cannot move pages
// from one reservation to another.
void* MoveIntoReservation(void* block, std::size_t size, std::size_t reserve) {
  const std::size_t reserved = RoundUp(sizeof(BlockHeader) + reserve, kReservationUnit);
  if (reserved < reserve) return nullptr;  // wrapped
  void* base = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_READWRITE);
  if (!base) return nullptr;
  if (!Commit(base, CommittedFor(size))) {
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(base);
  const BlockHeader* old = HeaderOf(block);
  std::memcpy(header + 1, block, old->size);
  const std::size_t written = old->written;
  FreeBlock(HeaderOf(block));
  return HandOut(header, size, reserved, written);
}

// The reservation's unused part cannot be released on its own: a block that
// uses less than half of it is copied into a GlobalAlloc block of its size
// (only after a misprediction), or kept where it is when that fails.
void* ShrinkToFit(void* block) {
  BlockHeader* header = HeaderOf(block);
  const std::size_t size = header->size;
  if (header->mapping <= 2 * RoundUp(CommittedFor(size), kReservationUnit)) return block;
  void* fitted = CopyIntoNewBlock(header, size);
  return fitted ? fitted : block;
}

// The reservation decommits its pages past the size, then is given up as
// ShrinkToFit does when it is more than twice the block.
void* ShrinkMapping(void* block, std::size_t size) {
  BlockHeader* header = HeaderOf(block);
  const std::size_t kept = CommittedFor(size);
  const std::size_t committed = CommittedFor(header->size);
  if (committed > kept && !VirtualFree(BytesAt(header, kept), committed - kept, MEM_DECOMMIT)) {
    return block;
  }
  ZeroWrittenPast(header, size, kept - sizeof(BlockHeader));
  header->size = size;
  return ShrinkToFit(block);
}

// Committed pages arrive by fault on first touch; Windows has no call that
// takes fresh anonymous pages ahead of it.
void PreparePages(BlockHeader*, std::size_t, std::size_t) {}

}  // namespace zero_filled
}  // namespace qvx

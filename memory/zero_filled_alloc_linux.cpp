// Zero-filled blocks on Linux.
//
// Small blocks come from the C library (calloc). Large blocks are mapped
// pages of their own, so a growing table moves its pages with mremap
// instead of copying them and touching a fresh block. A table that may grow
// large maps the most it can need at once, aligned to a large page, and
// grows inside it: no copy, no move, and its pages arrive by fault, large
// pages at a time, only where the table reaches.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "memory/zero_filled_block.h"

namespace qvx {
namespace zero_filled {
namespace {

// From this size on a block is a mapping of its own, whose growth moves its
// pages with mremap instead of copying them. Below it the C library's heap
// is faster: it hands back blocks it already holds, whose pages are
// present, where a new mapping faults in and zeroes every page (splits of
// 256 KiB to 4 MiB texts ran 2 to 2.6 times as fast with this limit at
// 8 MiB as at 256 KiB; 64 MiB texts ran the same).
constexpr std::size_t kMappedBlockBytes = 8 * 1024 * 1024;

// Takes a range's pages for writing in one call (Linux 5.14); the C
// library's headers name it only from 2.35 on.
#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

std::size_t MappingFor(std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = sizeof(BlockHeader) + size;
  return (bytes + page - 1) / page * page;
}

// How much of a new mapping is taken in one call before it is written; the
// rest comes by fault, a large page at a time, only where it is written. A
// growing table takes what it will write next itself (PreparePages).
constexpr std::size_t kPopulateAheadBytes = 4 * 1024 * 1024;

// Large pages mean a fraction of the faults; the kernel may ignore this.
void AdviseLargePages(void* pages, std::size_t bytes) { madvise(pages, bytes, MADV_HUGEPAGE); }

// Takes the pages of a range for writing in one call, which costs less than
// one fault per page. Older kernels refuse, and the pages come by fault.
void Populate(void* pages, std::size_t bytes) {
  if (bytes > 0) madvise(pages, bytes, kPopulateWrite);
}

}  // namespace

// A table that can grow to at least this gets one mapping for the most it
// may need. Below it the heap's blocks are faster (see kMappedBlockBytes).
//
// A 64 MiB text of CSV-like lines (9.8 million commas, a 39 MB table),
// 2026-12-31, warm medians: the split took 25.3 ms growing by calloc blocks,
// then an mmap and mremap, and 19.5 ms in one mapping (the scan alone
// 15.6 ms); 32-bit: 35.0 ms, then 22.9 (the scan alone 20.0). Writing 40 MB
// into a fresh mapping with large pages takes 3.7 ms, into one touched
// before 2.5 ms: what is left is the kernel zeroing fresh pages.
constexpr std::size_t kReservedBlockBytes = kMappedBlockBytes;

// The kernel's large page: a mapping aligned to it gets large pages from
// its first byte on (64-bit kernels align large mappings themselves;
// 32-bit processes get no such alignment: writing 40 MB took 7.4 ms
// unaligned, 5.8 ms aligned).
constexpr std::size_t kLargePageBytes = 2 * 1024 * 1024;

void* AllocateBlock(std::size_t size) {
  if (size < kMappedBlockBytes) {
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    return header ? HandOut(header, size, 0) : nullptr;
  }
  const std::size_t mapping = MappingFor(size);
  // Fresh anonymous pages are zero-filled by the kernel.
  void* pages = mmap(nullptr, mapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  AdviseLargePages(pages, mapping);
  Populate(pages, mapping < kPopulateAheadBytes ? mapping : kPopulateAheadBytes);
  return HandOut(static_cast<BlockHeader*>(pages), size, mapping);
}

// The mapping is only address space until the table writes it
// (MAP_NORESERVE: nothing is charged for pages never touched). One that
// cannot be had leaves the blocks above, grown by copying and mremap.
void* AllocateGrowableBlock(std::size_t size, std::size_t maxSize) {
  if (maxSize < kReservedBlockBytes) return AllocateBlock(size);
  const std::size_t reserved = MappingFor(maxSize);
  if (reserved > SIZE_MAX - kLargePageBytes) return AllocateBlock(size);
  const std::size_t mapping = reserved + kLargePageBytes;
  void* pages = mmap(nullptr, mapping, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) return AllocateBlock(size);
  const auto base = reinterpret_cast<std::uintptr_t>(pages);
  const std::size_t leading = (kLargePageBytes - base % kLargePageBytes) % kLargePageBytes;
  auto* header = reinterpret_cast<BlockHeader*>(base + leading);
  AdviseLargePages(header, mapping - leading);
  return HandOut(header, size, mapping, leading);
}

void FreeBlock(BlockHeader* header) {
  if (header->mapping) {
    munmap(reinterpret_cast<char*>(header) - header->leading, header->mapping);
  } else {
    std::free(header);
  }
}

// A mapped block grows inside its mapping while it fits there, else by
// remapping: its pages move as they are, and the new ones arrive
// zero-filled.
void* GrowInPlace(void* block, std::size_t size) {
  BlockHeader* header = HeaderOf(block);
  if (!header->mapping) return nullptr;
  const std::size_t needed = MappingFor(size);
  const std::size_t room = header->mapping - header->leading;
  if (needed <= room) {
    header->size = size;
    return block;
  }
  // The header moves with the pages: read it before.
  const std::size_t leading = header->leading;
  char* start = reinterpret_cast<char*>(header) - leading;
  void* pages = mremap(start, header->mapping, leading + needed, MREMAP_MAYMOVE);
  if (pages == MAP_FAILED) return nullptr;
  auto* moved = reinterpret_cast<BlockHeader*>(static_cast<char*>(pages) + leading);
  AdviseLargePages(reinterpret_cast<char*>(moved) + room, needed - room);
  return HandOut(moved, size, leading + needed, leading);
}

// Heap blocks come with their pages, or fault them in as the heap does.
void PreparePages(BlockHeader* header, std::size_t from, std::size_t bytes) {
  if (!header->mapping) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(header + 1) + from;
  const std::uintptr_t first = start / page * page;
  const std::uintptr_t end = (start + bytes + page - 1) / page * page;
  Populate(reinterpret_cast<void*>(first), end - first);
}

}  // namespace zero_filled
}  // namespace qvx

// Zero-filled blocks on Linux.
//
// Small blocks come from the C library (calloc). Large blocks are mapped
// pages of their own, so a growing table moves its pages with mremap
// instead of copying them and touching a fresh block.
#include <sys/mman.h>
#include <unistd.h>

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

// How much of a new mapping, or of the new end of a grown one, is taken in
// one call before the table writes it; the rest comes by fault, a large
// page at a time, only where the table reaches. A table's last doubling is
// mostly never written: taking all of it cost a cold 64 MiB split of
// CSV-like text (9.8 million commas) up to 30 ms for pages nobody used.
// Cold splits of that text (fresh processes, 2026-12-31, MB/s, six each):
// all of it taken 1042-2310, median about 1700; the first 4 MiB taken
// 1133-2384, median about 2340; warm 2668 and 2690. Without the large-page
// advice they ran at 1340-1430 cold and warm.
constexpr std::size_t kPopulateAheadBytes = 4 * 1024 * 1024;

// The table is about to be written front to back: taking the pages it
// writes next in one call costs less than one fault per page. Older
// kernels refuse, and the pages come by fault.
void Prefault(void* pages, std::size_t bytes) {
  // Large pages mean a fraction of the faults; the kernel may ignore this.
  madvise(pages, bytes, MADV_HUGEPAGE);
  madvise(pages, bytes < kPopulateAheadBytes ? bytes : kPopulateAheadBytes, kPopulateWrite);
}

}  // namespace

void* AllocateBlock(std::size_t size) {
  if (size < kMappedBlockBytes) {
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    return header ? HandOut(header, size, 0) : nullptr;
  }
  const std::size_t mapping = MappingFor(size);
  // Fresh anonymous pages are zero-filled by the kernel.
  void* pages = mmap(nullptr, mapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  Prefault(pages, mapping);
  return HandOut(static_cast<BlockHeader*>(pages), size, mapping);
}

// Mapped blocks already grow without copying (mremap).
void* AllocateGrowableBlock(std::size_t size, std::size_t) { return AllocateBlock(size); }

void FreeBlock(BlockHeader* header) {
  if (header->mapping) {
    munmap(header, header->mapping);
  } else {
    std::free(header);
  }
}

// A mapped block grows by remapping: its pages move as they are, and the
// new ones arrive zero-filled.
void* GrowInPlace(void* block, std::size_t size) {
  BlockHeader* header = HeaderOf(block);
  if (!header->mapping) return nullptr;
  const std::size_t mapping = MappingFor(size);
  const std::size_t oldMapping = header->mapping;
  void* pages = mremap(header, oldMapping, mapping, MREMAP_MAYMOVE);
  if (pages == MAP_FAILED) return nullptr;
  Prefault(static_cast<char*>(pages) + oldMapping, mapping - oldMapping);
  return HandOut(static_cast<BlockHeader*>(pages), size, mapping);
}

}  // namespace zero_filled
}  // namespace qvx

// Zero-filled blocks for the split tables and join buffers.
//
// Each block carries a small header before the bytes handed out, holding
// the size it was asked for: the split class bounds its table reads by it,
// whatever the host later writes into the instance's fields.
//
// Small blocks come from the C library (calloc) or, on Windows, from
// GlobalAlloc's zero-filling fixed memory. On Linux, large blocks are
// mapped pages of their own, so a growing table moves its pages with
// mremap instead of copying them and touching a fresh block.
#include <cstdlib>
#include <cstring>

#include "host/host_binding.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Keeps the bytes after it aligned for any table entry type.
struct alignas(16) BlockHeader {
  std::size_t size;     // bytes handed out
  std::size_t mapping;  // bytes mapped, header included; 0 for heap blocks
};
static_assert(sizeof(BlockHeader) == 16);

BlockHeader* HeaderOf(const void* block) {
  return static_cast<BlockHeader*>(const_cast<void*>(block)) - 1;
}

void* HandOut(BlockHeader* header, std::size_t size, std::size_t mapping) {
  header->size = size;
  header->mapping = mapping;
  return header + 1;
}

#if defined(_WIN32)

void* AllocateBlock(std::size_t size) {
  // GPTR: fixed memory, zero-filled.
  auto* header = static_cast<BlockHeader*>(GlobalAlloc(GPTR, sizeof(BlockHeader) + size));
  return header ? HandOut(header, size, 0) : nullptr;
}

void FreeBlock(BlockHeader* header) { GlobalFree(header); }

// Windows moves no pages: the caller copies.
void* GrowInPlace(void*, std::size_t) { return nullptr; }

#else

// From this size on a block is a mapping of its own, whose growth moves its
// pages with mremap instead of copying them. Below it the C library's heap
// is faster: it hands back blocks it already holds, whose pages are
// present, where a new mapping faults in and zeroes every page (splits of
// 256 KiB to 4 MiB texts ran 2 to 2.6 times as fast with this limit at
// 8 MiB as at 256 KiB; 64 MiB texts ran the same).
constexpr std::size_t kMappedBlockBytes = 8 * 1024 * 1024;

std::size_t MappingFor(std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = sizeof(BlockHeader) + size;
  return (bytes + page - 1) / page * page;
}

// The table is about to be written front to back: taking its pages in one
// call costs far less than one fault per page. Kernels without
// MADV_POPULATE_WRITE (before 5.14) refuse, and the pages come by fault.
void Prefault(void* pages, std::size_t bytes) {
  // Large pages mean a fraction of the faults; the kernel may ignore this.
  madvise(pages, bytes, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
  madvise(pages, bytes, MADV_POPULATE_WRITE);
#else
  madvise(pages, bytes, 23 /* MADV_POPULATE_WRITE */);
#endif
}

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

#endif

}  // namespace

void* ZeroFilledAlloc(std::size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;  // also keeps header + size from wrapping
  return AllocateBlock(size);
}

void ZeroFilledFree(void* block) {
  if (block) FreeBlock(HeaderOf(block));
}

std::size_t ZeroFilledBlockSize(const void* block) { return block ? HeaderOf(block)->size : 0; }

void* ZeroFilledGrow(void* block, std::size_t size) {
  const std::size_t oldSize = ZeroFilledBlockSize(block);
  if (size < oldSize || size > SIZE_MAX / 2) return nullptr;
  if (void* moved = GrowInPlace(block, size)) return moved;
  void* grown = ZeroFilledAlloc(size);
  if (!grown) return nullptr;
  std::memcpy(grown, block, oldSize);
  ZeroFilledFree(block);
  return grown;
}

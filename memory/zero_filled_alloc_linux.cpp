// Zero-filled blocks on Linux.
//
// Small blocks come from the C library (calloc). Large blocks are mapped
// pages of their own, so a growing block moves its pages with mremap
// instead of copying them. A table that will grow large moves, once, into
// a reservation of what it is expected to need: address space mapped
// without access, aligned to a large page, of which only the part in use
// is made writable as the table grows. Nothing is charged for the rest,
// also under strict overcommit, and when the table is done the rest is
// unmapped.
//
// The writable part of every mapped block is one mapping of the kernel's:
// its pages only ever come from the one mmap that made it, by mprotect
// or by mremap of the whole. mremap needs that to grow or move it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "memory/zero_filled_block.h"

namespace qvx {
namespace zero_filled {
namespace {

// From this size on a block is a mapping of its own, whose growth moves its
// pages with mremap instead of copying them. Below it the C library's heap
// is faster: it hands back blocks it already holds, whose pages are
// present, where a new mapping faults in and zeroes every page (measured:
// docs/PERFORMANCE.md, "How the constants were chosen").
constexpr std::size_t kMappedBlockBytes = 8 * 1024 * 1024;

// The kernel's large page. A reservation is aligned to it, so it gets large
// pages from its first byte on (64-bit kernels align large mappings
// themselves; 32-bit processes get no such alignment, and their table's
// pages before the first large-page boundary would be small ones, each
// faulted in on its own). The price is a large page more of address space,
// asked for and given back at once (Reserve). Only mappings of at least this
// size are advised to use them: a smaller block would pay a whole large
// page for its first write.
constexpr std::size_t kLargePageBytes = kZeroFilledLargePageBytes;

// Takes a range's pages for writing in one call (Linux 5.14); the C
// library's headers name it only from 2.35 on.
#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

// How much of a new mapping is taken in one call before it is written; the
// rest comes by fault, a large page at a time, only where it is written. A
// growing table takes what it will write next itself (PreparePages).
constexpr std::size_t kPopulateAheadBytes = 4 * 1024 * 1024;
// Below this a copy's few pages come by fault for less than the call.
constexpr std::size_t kPopulateMinimumBytes = 64 * 1024;
static_assert(kPopulateAheadBytes <= kMappedBlockBytes, "a block mapped on its own holds it");
static_assert(kLargePageBytes <= kMappedBlockBytes, "a block mapped on its own uses large pages");

std::size_t PageBytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// The writable pages of a mapped block of `size` bytes, header included.
std::size_t MappingFor(std::size_t size) {
  const std::size_t page = PageBytes();
  const std::size_t bytes = sizeof(BlockHeader) + size;
  return (bytes + page - 1) / page * page;
}

char* BytesAt(BlockHeader* header, std::size_t offset) {
  return reinterpret_cast<char*>(header) + offset;
}

// Large pages mean a fraction of the faults; the kernel may ignore this.
// Always given for a whole mapping of a large page or more, when it is
// made: advice on a part would split the mapping in two, and mremap cannot
// move a range that spans both.
void AdviseLargePages(void* pages, std::size_t bytes) { madvise(pages, bytes, MADV_HUGEPAGE); }

// Takes the pages of a range (of at least a page) for writing in one call,
// which costs less than one fault per page. Older kernels refuse, and the
// pages come by fault.
void Populate(void* pages, std::size_t bytes) { madvise(pages, bytes, kPopulateWrite); }

// `bytes` bytes of address space, aligned to a large page, none of it
// accessible yet; nil when it cannot be had. Mapped with room to align,
// then the slack on both sides is unmapped at once.
//
// Inaccessible private pages are charged nothing. MAP_NORESERVE keeps the
// kernel from charging the pages later made writable, except under strict
// overcommit, which charges them (and only them) as they become writable.
BlockHeader* Reserve(std::size_t bytes) {
  if (bytes > SIZE_MAX - kLargePageBytes) return nullptr;
  const std::size_t mapping = bytes + kLargePageBytes;
  void* pages =
      mmap(nullptr, mapping, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(pages);
  const std::size_t leading = (kLargePageBytes - base % kLargePageBytes) % kLargePageBytes;
  auto* start = reinterpret_cast<BlockHeader*>(base + leading);
  if (leading > 0) munmap(pages, leading);
  // The large page of room less what the start took: never nothing.
  munmap(BytesAt(start, bytes), kLargePageBytes - leading);
  return start;
}

// Makes bytes [from, to) of a reservation writable; they read as zeros.
bool MakeWritable(BlockHeader* header, std::size_t from, std::size_t to) {
  return to <= from || mprotect(BytesAt(header, from), to - from, PROT_READ | PROT_WRITE) == 0;
}

// Whether a mapping of `mapping` bytes is advised to use large pages, from
// its first byte: when it holds one. A reservation is that large only when
// the table's growth predicts a block of 2 MiB or more (ReservationBytes),
// a block mapped on its own always (kMappedBlockBytes). Other tables get
// small pages, so a small table never pays for a large one; a table
// predicted at a large page or more gains most from having them from its
// first byte on, not only past its first 2 MiB.
bool UsesLargePages(std::size_t mapping) { return mapping >= kLargePageBytes; }

// Where the writable part of a reservation holding `size` bytes ends: at
// the block's last page, or, with large pages, at the end of the large page
// it lies in. The kernel gives a large page only where all of it lies in
// one writable range; a range that ended inside one would leave every page
// there small.
std::size_t WritableEnd(std::size_t mapping, std::size_t size) {
  const std::size_t end = MappingFor(size);
  if (!UsesLargePages(mapping)) return end;
  const std::size_t whole = (end + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
  return whole < mapping ? whole : mapping;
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
  AdviseLargePages(pages, mapping);
  Populate(pages, kPopulateAheadBytes);
  return HandOut(static_cast<BlockHeader*>(pages), size, mapping);
}

void FreeBlock(BlockHeader* header) {
  if (header->mapping) {
    munmap(header, header->mapping);
  } else {
    std::free(header);
  }
}

// From 256 KiB on a growing block moves into a reservation: past it the C
// library's blocks are copied, zeroed and faulted in anew at each growth;
// much below it a small table pays for a mapping of its own (measured:
// docs/PERFORMANCE.md, "How the constants were chosen").
bool ReservationPays(std::size_t size) { return size >= 256 * 1024; }

// A mapped block grows inside its mapping while it fits there (its pages
// made writable), else a mapping that is all in use grows by remapping: its
// pages move as they are, and the new ones arrive zero-filled. A
// reservation that is outgrown is copied by the caller.
void* GrowInPlace(void* block, std::size_t size) {
  BlockHeader* header = HeaderOf(block);
  if (!header->mapping) return nullptr;
  const std::size_t used = MappingFor(header->size);
  const std::size_t needed = MappingFor(size);
  if (needed <= header->mapping) {
    if (!MakeWritable(header, WritableEnd(header->mapping, header->size),
                      WritableEnd(header->mapping, size))) {
      return nullptr;
    }
    header->size = size;
    return block;
  }
  if (header->mapping != used) return nullptr;
  const std::size_t written = header->written;  // the header moves with the pages
  // One mapping (see the top): the kernel resizes or moves it whole, or
  // leaves it as it was.
  void* pages = mremap(header, used, needed, MREMAP_MAYMOVE);
  if (pages == MAP_FAILED) return nullptr;
  return HandOut(static_cast<BlockHeader*>(pages), size, needed, written);
}

// The block's bytes are copied into the reservation, from a heap block and
// a mapping alike. A mapping's pages moved there by mremap would keep the
// page offsets of the mapping they left, so the kernel would never merge
// them with the reservation's own: the writable part would be two
// mappings, which mremap cannot grow or move as one (before Linux 6.17 it
// refuses; since, it may stop halfway). A copy costs little here: a table
// moves into its first reservation from a heap block, and on from it at
// most twice (TableGrowth), mostly while it is small.
void* MoveIntoReservation(void* block, std::size_t size, std::size_t reserve) {
  BlockHeader* old = HeaderOf(block);
  const std::size_t reserved = MappingFor(reserve);
  BlockHeader* header = Reserve(reserved);
  if (!header) return nullptr;
  // Advised before anything is written there, so that its pages fault in
  // large.
  if (UsesLargePages(reserved)) AdviseLargePages(header, reserved);
  if (!MakeWritable(header, 0, WritableEnd(reserved, size))) {
    munmap(header, reserved);
    return nullptr;
  }
  // The pages the copy writes, taken in one call (whole pages only, as in
  // PreparePages).
  const std::size_t copied = MappingFor(old->size) / PageBytes() * PageBytes();
  if (copied >= kPopulateMinimumBytes) Populate(header, copied);
  std::memcpy(header + 1, block, old->size);
  const std::size_t written = old->written;
  FreeBlock(old);
  return HandOut(header, size, reserved, written);
}

void* ShrinkToFit(void* block) {
  BlockHeader* header = HeaderOf(block);
  const std::size_t used = MappingFor(header->size);
  if (header->mapping > used) {
    munmap(BytesAt(header, used), header->mapping - used);
    header->mapping = used;
  }
  return block;
}

// The mapping keeps its first pages and unmaps the rest.
void* ShrinkMapping(void* block, std::size_t size) {
  BlockHeader* header = HeaderOf(block);
  const std::size_t kept = MappingFor(size);
  if (header->mapping > kept) munmap(BytesAt(header, kept), header->mapping - kept);
  ZeroWrittenPast(header, size, kept - sizeof(BlockHeader));
  header->mapping = kept;
  header->size = size;
  return block;
}

// Heap blocks come with their pages, or fault them in as the heap does.
void PreparePages(BlockHeader* header, std::size_t from, std::size_t bytes) {
  if (!header->mapping) return;
  const std::size_t page = PageBytes();
  const auto start = reinterpret_cast<std::uintptr_t>(header + 1) + from;
  // Only whole pages: the block's last part-page lies past a large page's
  // end, and a small page taken there would keep the next large page from
  // forming when the block grows into it (the scan never writes there
  // before the growth).
  const std::uintptr_t first = start / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  if (end > first) Populate(reinterpret_cast<void*>(first), end - first);
}

}  // namespace zero_filled
}  // namespace qvx

// Zero-filled blocks for the split tables and join buffers.
//
// Each block carries a small header before the bytes handed out, holding
// the size it was asked for: the split class bounds its table reads by it,
// whatever the host later writes into the instance's fields.
#include <cstdlib>
#include <cstring>

#include "host/host_binding.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Keeps the bytes after it aligned for any table entry type.
struct alignas(16) BlockHeader {
  std::size_t size;
};
static_assert(sizeof(BlockHeader) == 16);

void* AllocateZeroed(std::size_t bytes) {
#if defined(_WIN32)
  return GlobalAlloc(GPTR, bytes);  // GPTR: fixed memory, zero-filled
#else
  return std::calloc(1, bytes);
#endif
}

void Release(void* block) {
#if defined(_WIN32)
  GlobalFree(block);
#else
  std::free(block);
#endif
}

BlockHeader* HeaderOf(const void* block) {
  return static_cast<BlockHeader*>(const_cast<void*>(block)) - 1;
}

}  // namespace

void* ZeroFilledAlloc(std::size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto* header = static_cast<BlockHeader*>(AllocateZeroed(sizeof(BlockHeader) + size));
  if (!header) return nullptr;
  header->size = size;
  return header + 1;
}

void ZeroFilledFree(void* block) {
  if (block) Release(HeaderOf(block));
}

std::size_t ZeroFilledBlockSize(const void* block) { return block ? HeaderOf(block)->size : 0; }

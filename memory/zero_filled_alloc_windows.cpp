// Zero-filled blocks on Windows: GlobalAlloc's zero-filling fixed memory.
#include <windows.h>

#include "memory/zero_filled_block.h"

namespace qvx {
namespace zero_filled {

void* AllocateBlock(std::size_t size) {
  // GPTR: fixed memory, zero-filled (8-aligned on 32-bit Windows).
  auto* header = static_cast<BlockHeader*>(GlobalAlloc(GPTR, sizeof(BlockHeader) + size));
  return header ? HandOut(header, size, 0) : nullptr;
}

void FreeBlock(BlockHeader* header) { GlobalFree(header); }

// GlobalAlloc moves no pages: the caller copies.
void* GrowInPlace(void*, std::size_t) { return nullptr; }

}  // namespace zero_filled
}  // namespace qvx

// A block straight from the OS, never touched: what a table's first writes
// cost on this platform, without any allocator in between. Windows commits
// and reserves in one VirtualAlloc; Linux maps anonymous pages with no
// advice, so they fault in as the kernel's default pages.
#pragma once

#include <cstddef>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace bench {

inline void* MapFreshPages(std::size_t bytes) {
#ifdef _WIN32
  void* pages = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr) throw std::bad_alloc();
#else
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
#endif
  return pages;
}

inline void UnmapFreshPages(void* pages, std::size_t bytes) {
#ifdef _WIN32
  (void)bytes;
  VirtualFree(pages, 0, MEM_RELEASE);
#else
  munmap(pages, bytes);
#endif
}

}  // namespace bench

// The benchmark's texts on 2 MiB pages where the platform gives them, so
// that their read speed is the memory's and not that of the page walks a
// 4 KiB-paged text of 64 MiB takes, whatever state the process's heap is
// in. On Linux the whole 2 MiB pages inside a text are advised for
// transparent huge pages and collapsed at once (MADV_COLLAPSE, Linux 6.1
// on). Windows gives large pages only to a process holding
// SeLockMemoryPrivilege, which the benchmark does not ask for, and wine
// none: there the texts stay on 4 KiB pages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
#endif

namespace bench {

// Bytes of texts put on 2 MiB pages so far, and bytes asked for.
inline std::atomic<std::size_t> largePageBytes{0};
inline std::atomic<std::size_t> largePageAsked{0};

// Puts the whole 2 MiB pages of [p, p + bytes) on 2 MiB pages where it can;
// texts shorter than one such page are left alone.
inline void OnLargePages(const void* p, std::size_t bytes) {
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  if (bytes < kLarge) return;
  largePageAsked += bytes;
#if defined(__linux__)
  const auto from = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (from + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = (from + bytes) & ~(kLarge - 1);
  if (end <= begin) return;
  void* at = reinterpret_cast<void*>(begin);
  if (madvise(at, end - begin, MADV_HUGEPAGE) != 0) return;
  if (madvise(at, end - begin, MADV_COLLAPSE) != 0) return;
  largePageBytes += end - begin;
#else
  (void)p;
#endif
}

}  // namespace bench

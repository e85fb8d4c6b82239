// The counting wrappers that stand in for the C library's allocator inside
// the plug-in on Linux: calloc, malloc and free for heap blocks, mmap,
// mremap, mprotect and munmap for mapped ones.
//
// Each forwards to the function its slot held before (in the ASan build,
// the sanitizer's interceptor) unless the ledger says this call must fail.
#if !defined(_WIN32)

#include <sys/mman.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "simulator/allocation_interposer.h"

namespace sim {
namespace detail {
namespace {

using CallocFunction = void* (*)(std::size_t, std::size_t);
using MallocFunction = void* (*)(std::size_t);
using FreeFunction = void (*)(void*);
// The plug-in imports "mmap" (on i386 the one with a 32-bit offset, when it
// is built without _FILE_OFFSET_BITS=64) or "mmap64": each gets its own
// wrapper with its own offset type.
using MmapFunction = void* (*)(void*, std::size_t, int, int, int, long);
using Mmap64Function = void* (*)(void*, std::size_t, int, int, int, long long);
using MremapFunction = void* (*)(void*, std::size_t, std::size_t, int, ...);
using MunmapFunction = int (*)(void*, std::size_t);
using MprotectFunction = int (*)(void*, std::size_t, int);

void* realCalloc = nullptr;
void* realMalloc = nullptr;
void* realFree = nullptr;
void* realMmap = nullptr;
void* realMmap64 = nullptr;
void* realMremap = nullptr;
void* realMunmap = nullptr;
void* realMprotect = nullptr;

template <typename Function>
Function Real(void* address) {
  return reinterpret_cast<Function>(address);
}

void OutOfMemory() { errno = ENOMEM; }

void* CountingCalloc(std::size_t count, std::size_t size) {
  const std::size_t bytes = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
  return CountedAllocation("calloc", bytes, static_cast<void*>(nullptr), OutOfMemory,
                           [&] { return Real<CallocFunction>(realCalloc)(count, size); });
}

void* CountingMalloc(std::size_t bytes) {
  return CountedAllocation("malloc", bytes, static_cast<void*>(nullptr), OutOfMemory,
                           [&] { return Real<MallocFunction>(realMalloc)(bytes); });
}

void CountingFree(void* block) {
  ReleaseBlock(block);
  Real<FreeFunction>(realFree)(block);
}

// A mapping without access (PROT_NONE) is the plug-in's reservation for a
// table that will grow large; it is logged apart, so a test can tell which
// one it failed. Not CountedAllocation: a mapping is held as a range of
// address space, whose parts may later be unmapped or made writable.
template <typename Function, typename Offset>
void* MapCounted(void* real, void* address, std::size_t length, int protection, int flags, int fd,
                 Offset offset) {
  const auto map = [&] {
    return Real<Function>(real)(address, length, protection, flags, fd, offset);
  };
  return CountedCall(protection == PROT_NONE ? "mmap-reserve" : "mmap", length, MAP_FAILED,
                     OutOfMemory, map, [&](const AllocationTicket& ticket, void* pages) {
                       if (pages != MAP_FAILED) {
                         HoldMapping(ticket, pages, length, protection != PROT_NONE);
                       }
                     });
}

void* CountingMmap(void* address, std::size_t length, int protection, int flags, int fd,
                   long offset) {
  return MapCounted<MmapFunction>(realMmap, address, length, protection, flags, fd, offset);
}

void* CountingMmap64(void* address, std::size_t length, int protection, int flags, int fd,
                     long long offset) {
  return MapCounted<Mmap64Function>(realMmap64, address, length, protection, flags, fd, offset);
}

void* CountingMremap(void* old, std::size_t oldLength, std::size_t newLength, int flags, ...) {
  // The fifth argument exists only with MREMAP_FIXED; passing it on always
  // is harmless (the callee reads it only then).
  void* fixed = nullptr;
  if (flags & MREMAP_FIXED) {
    va_list rest;
    va_start(rest, flags);
    fixed = va_arg(rest, void*);
    va_end(rest);
  }
  const auto real = Real<MremapFunction>(realMremap);
  // Not CountedAllocation: the moved mapping replaces the old one in the
  // ledger, it is no new block.
  return CountedCall(
      "mremap", newLength, MAP_FAILED, OutOfMemory,
      [&] { return real(old, oldLength, newLength, flags, fixed); },
      [&](const AllocationTicket& ticket, void* pages) {
        if (pages != MAP_FAILED) RemapRange(ticket, old, oldLength, pages, newLength);
      });
}

int CountingMunmap(void* address, std::size_t length) {
  UnmapRange(address, length);
  return Real<MunmapFunction>(realMunmap)(address, length);
}

// Making pages writable takes memory (under strict overcommit it is where
// they are charged): counted, and made to fail as the kernel would, with
// ENOMEM. Taking access away gives memory back and is never counted.
int CountingMprotect(void* address, std::size_t length, int protection) {
  const auto real = Real<MprotectFunction>(realMprotect);
  const auto protect = [&] { return real(address, length, protection); };
  if (!(protection & PROT_WRITE)) {
    const int result = protect();
    if (result == 0) ProtectRange(address, length, false);
    return result;
  }
  return CountedCall("mprotect", length, -1, OutOfMemory, protect,
                     [&](const AllocationTicket&, int result) {
                       if (result == 0) ProtectRange(address, length, true);
                     });
}

const ImportReplacement kImports[] = {
    {"calloc", reinterpret_cast<void*>(&CountingCalloc), &realCalloc},
    {"malloc", reinterpret_cast<void*>(&CountingMalloc), &realMalloc},
    {"free", reinterpret_cast<void*>(&CountingFree), &realFree},
    {"mmap", reinterpret_cast<void*>(&CountingMmap), &realMmap},
    {"mmap64", reinterpret_cast<void*>(&CountingMmap64), &realMmap64},
    {"mremap", reinterpret_cast<void*>(&CountingMremap), &realMremap},
    {"munmap", reinterpret_cast<void*>(&CountingMunmap), &realMunmap},
    {"mprotect", reinterpret_cast<void*>(&CountingMprotect), &realMprotect},
};

}  // namespace

const ImportReplacement* AllocationImports(std::size_t& count) {
  count = sizeof kImports / sizeof kImports[0];
  return kImports;
}

}  // namespace detail
}  // namespace sim

#endif  // !_WIN32

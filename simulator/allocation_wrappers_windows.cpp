// The counting wrappers that stand in for the platform's allocator inside
// the plug-in on Windows: KERNEL32's GlobalAlloc, GlobalFree, VirtualAlloc
// and VirtualFree, and the C runtime's (msvcrt's) malloc, calloc and free.
//
// The KERNEL32 functions are WINAPI (stdcall on i386): a wrapper with any
// other convention would leave the stack unbalanced in the caller.
#if defined(_WIN32)

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "simulator/allocation_interposer.h"
#include "simulator/windows_headers.h"

namespace sim {
namespace detail {
namespace {

using GlobalAllocFunction = HGLOBAL(WINAPI*)(UINT, SIZE_T);
using GlobalFreeFunction = HGLOBAL(WINAPI*)(HGLOBAL);
using VirtualAllocFunction = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);
using VirtualFreeFunction = BOOL(WINAPI*)(LPVOID, SIZE_T, DWORD);
using MallocFunction = void*(__cdecl*)(std::size_t);
using CallocFunction = void*(__cdecl*)(std::size_t, std::size_t);
using FreeFunction = void(__cdecl*)(void*);

void* realGlobalAlloc = nullptr;
void* realGlobalFree = nullptr;
void* realVirtualAlloc = nullptr;
void* realVirtualFree = nullptr;
void* realMalloc = nullptr;
void* realCalloc = nullptr;
void* realFree = nullptr;

template <typename Function>
Function Real(void* address) {
  return reinterpret_cast<Function>(address);
}

HGLOBAL WINAPI CountingGlobalAlloc(UINT flags, SIZE_T bytes) {
  return CountedAllocation(
      "GlobalAlloc", bytes, static_cast<HGLOBAL>(nullptr),
      [] { SetLastError(ERROR_NOT_ENOUGH_MEMORY); },
      [&] { return Real<GlobalAllocFunction>(realGlobalAlloc)(flags, bytes); });
}

HGLOBAL WINAPI CountingGlobalFree(HGLOBAL block) {
  ReleaseBlock(block);
  return Real<GlobalFreeFunction>(realGlobalFree)(block);
}

// A reservation is a new block that holds no memory yet; each commit adds
// its pages to the reservation it lies in. The two are logged apart, so a
// test can tell which one it failed.
LPVOID WINAPI CountingVirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protection) {
  const auto real = Real<VirtualAllocFunction>(realVirtualAlloc);
  const bool reserve = (type & MEM_RESERVE) != 0;
  const AllocationTicket ticket =
      BeginAllocation(reserve ? "VirtualAlloc-reserve" : "VirtualAlloc-commit", bytes);
  switch (ticket.verdict) {
    case AllocationVerdict::kPassThrough:
      return real(address, bytes, type, protection);
    case AllocationVerdict::kFail:
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    case AllocationVerdict::kProceed:
      break;
  }
  // Not CountedAllocation: only committed pages count as held.
  void* pages = real(address, bytes, type, protection);
  if (pages && reserve) HoldReservation(ticket, pages);
  if (pages && (type & MEM_COMMIT)) CommitToReservation(pages, bytes);
  return pages;
}

BOOL WINAPI CountingVirtualFree(LPVOID address, SIZE_T bytes, DWORD type) {
  if (type & MEM_RELEASE) ReleaseBlock(address);
  const BOOL freed = Real<VirtualFreeFunction>(realVirtualFree)(address, bytes, type);
  if (freed && (type & MEM_DECOMMIT)) DecommitFromReservation(address, bytes);
  return freed;
}

void OutOfMemory() { errno = ENOMEM; }

void* __cdecl CountingMalloc(std::size_t bytes) {
  return CountedAllocation("malloc", bytes, static_cast<void*>(nullptr), OutOfMemory,
                           [&] { return Real<MallocFunction>(realMalloc)(bytes); });
}

void* __cdecl CountingCalloc(std::size_t count, std::size_t size) {
  const std::size_t bytes = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
  return CountedAllocation("calloc", bytes, static_cast<void*>(nullptr), OutOfMemory,
                           [&] { return Real<CallocFunction>(realCalloc)(count, size); });
}

void __cdecl CountingFree(void* block) {
  ReleaseBlock(block);
  Real<FreeFunction>(realFree)(block);
}

const ImportReplacement kImports[] = {
    {"GlobalAlloc", reinterpret_cast<void*>(&CountingGlobalAlloc), &realGlobalAlloc},
    {"GlobalFree", reinterpret_cast<void*>(&CountingGlobalFree), &realGlobalFree},
    {"VirtualAlloc", reinterpret_cast<void*>(&CountingVirtualAlloc), &realVirtualAlloc},
    {"VirtualFree", reinterpret_cast<void*>(&CountingVirtualFree), &realVirtualFree},
    {"malloc", reinterpret_cast<void*>(&CountingMalloc), &realMalloc},
    {"calloc", reinterpret_cast<void*>(&CountingCalloc), &realCalloc},
    {"free", reinterpret_cast<void*>(&CountingFree), &realFree},
};

}  // namespace

const ImportReplacement* AllocationImports(std::size_t& count) {
  count = sizeof kImports / sizeof kImports[0];
  return kImports;
}

}  // namespace detail
}  // namespace sim

#endif  // _WIN32

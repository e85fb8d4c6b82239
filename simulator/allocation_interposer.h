// The allocation interposer's private parts: the ledger the counting
// wrappers report to, the platform's wrappers, and the platform's way of
// replacing a loaded module's import slots.
//
// The wrappers stand in for the platform's allocator only inside the
// plug-in: the slots replaced are the plug-in's own (its IAT on Windows, its
// GOT on Linux), so the simulator's and the test's allocations never pass
// through them.
#pragma once

#include <cstddef>
#include <string>

namespace sim {
namespace detail {

struct HostState;

// One imported function to replace: its name, the wrapper that stands in
// for it, and the cell where the wrapper finds the function it stands in
// for (filled from the slot the first time it is replaced).
struct ImportReplacement {
  const char* name;
  void* wrapper;
  void** original;
};

// The platform's wrappers, one per allocator function the plug-in imports.
const ImportReplacement* AllocationImports(std::size_t& count);

// Writes the wrapper into every import slot of `module` (the OS loader's
// handle) for each function in `imports`; `replaced` counts the slots. A
// slot that already holds its wrapper (the module stayed loaded) counts as
// replaced and keeps the original found before. "" on success, else why not.
std::string ReplaceImportSlots(void* module, const ImportReplacement* imports, std::size_t count,
                               int& replaced);

// What a wrapper does with one allocation call.
enum class AllocationVerdict {
  kPassThrough,  // not counted: no interception, or not the current Host's
  kProceed,      // counted: call the allocator, then report with EndAllocation
  kFail,         // counted and made to fail: return the failure value
};

// One allocation call from its start to its end, on the thread that makes
// it: what BeginAllocation decided, and what the ledger records of the
// block it makes.
struct AllocationTicket {
  AllocationVerdict verdict = AllocationVerdict::kPassThrough;
  const char* function = "";  // a literal: the wrappers' names outlive the ledger
  std::size_t bytes = 0;
  int call = 0;  // its number on the numbering thread; 0 on every other thread
};

// Counts one call of `function` asking for `bytes`, on any thread. Only
// the thread that intercepted numbers its calls, logs them and has them
// fail; every thread's blocks are held.
AllocationTicket BeginAllocation(const char* function, std::size_t bytes);
// What the counted call returned: the block, or nil when the allocator
// itself failed (or the simulator made it fail).
void EndAllocation(const AllocationTicket& ticket, const void* block);
// A heap block given back (free, GlobalFree), or a reservation released
// (VirtualFree): it stops counting as held. Unknown addresses are ignored.
void ReleaseBlock(const void* block);
// A new mapping (mmap) of `bytes` bytes at `pages`: held, and counted in
// bytes while writable (address space mapped without access holds no
// memory).
void HoldMapping(const AllocationTicket& ticket, const void* pages, std::size_t bytes,
                 bool writable);
// [address, address + bytes) unmapped (munmap): the parts of the mappings
// held outside it stay held.
void UnmapRange(const void* address, std::size_t bytes);
// [address, address + bytes) made writable or inaccessible (mprotect).
void ProtectRange(const void* address, std::size_t bytes, bool writable);
// A mapping's first `oldBytes` at `from` moved or resized by mremap to
// `newBytes` at `to`, writable; what was mapped at the target is replaced.
void RemapRange(const AllocationTicket& ticket, const void* from, std::size_t oldBytes,
                const void* to, std::size_t newBytes);
// Address space reserved (VirtualAlloc): held, with no bytes until pages
// of it are committed.
void HoldReservation(const AllocationTicket& ticket, const void* base);
// `bytes` committed at `pages`, inside a reservation held before (or made
// by the same call): they count as held by that reservation.
void CommitToReservation(const void* pages, std::size_t bytes);
// `bytes` decommitted at `pages` inside a reservation held before: they no
// longer count as held.
void DecommitFromReservation(const void* pages, std::size_t bytes);
// Empties the log of allocation calls (their numbering goes on).
void ClearAllocationLog();

// One allocator call as a wrapper makes it: `call()` is the real allocator.
// Uncounted, it just runs. Counted and made to fail, it does not run:
// `setError()` sets what the real one sets on failure, and `failed` (the
// allocator's failure value) comes back. Counted, it runs, and
// `settle(ticket, result)` ends the call in the ledger.
template <typename Result, typename SetError, typename Call, typename Settle>
Result CountedCall(const char* function, std::size_t bytes, Result failed, SetError setError,
                   Call call, Settle settle) {
  const AllocationTicket ticket = BeginAllocation(function, bytes);
  switch (ticket.verdict) {
    case AllocationVerdict::kPassThrough:
      return call();
    case AllocationVerdict::kFail:
      setError();
      return failed;
    case AllocationVerdict::kProceed:
      break;
  }
  const Result result = call();
  settle(ticket, result);
  return result;
}

// A call that hands out a block: the block, unless it is `failed`, is held.
template <typename Result, typename SetError, typename Call>
Result CountedAllocation(const char* function, std::size_t bytes, Result failed, SetError setError,
                         Call call) {
  return CountedCall(function, bytes, failed, setError, call,
                     [&](const AllocationTicket& ticket, Result block) {
                       EndAllocation(ticket, block == failed ? nullptr : block);
                     });
}

}  // namespace detail
}  // namespace sim

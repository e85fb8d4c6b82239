// The allocation ledger: what the counting wrappers in the plug-in's import
// slots report, the failures they are told to inject, and the Host's view of
// it all.
//
// The wrappers have no context argument (they stand in for calloc and
// friends), so the ledger is process-wide, like the current Host. It counts
// only while the Host that intercepted is the current one, and on every
// thread: a block made on any thread is held until it is given back, on any
// thread. Only the thread that intercepted numbers its calls, logs them and
// has them fail: another thread allocating through the same slots must not
// shift the numbering a test relies on, nor be failed by it.
#include "simulator/allocation_interposer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulator/host_state.h"

namespace sim {
namespace detail {
namespace {

struct Block {
  std::size_t bytes = 0;
  int call = 0;  // the numbered allocation call that made it; 0 on another thread
  const char* function = "";
  bool kept = false;
  // A range of a mapping (Linux): `bytes` of address space, which hold
  // memory only while writable. Ranges split and merge as the plug-in
  // unmaps, protects and remaps parts of its mappings.
  bool mapping = false;
  bool writable = true;
};

// The bytes of memory a block holds.
std::size_t HeldBytes(const Block& b) { return !b.mapping || b.writable ? b.bytes : 0; }

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
const void* Pointer(std::uintptr_t a) { return reinterpret_cast<const void*>(a); }

struct AllocationLedger {
  const HostState* owner = nullptr;  // the Host that intercepted
  std::thread::id thread;            // the one that numbers its calls
  int calls = 0;                     // numbered: the intercepting thread's
  std::uint64_t everyThreadCalls = 0;
  std::set<int> failing;  // absolute call numbers
  int failFrom = 0;       // 0: none
  std::set<std::string> failingFunctions;
  std::vector<AllocationCall> log;
  std::map<const void*, Block> live;
  std::size_t liveBytes = 0;
  std::size_t peakBytes = 0;
};

AllocationLedger& Ledger() {
  static AllocationLedger* ledger = new AllocationLedger;  // outlives every Host
  return *ledger;
}

// Guards the ledger: the plug-in's threads all pass through the wrappers,
// and a block counted on one thread may be freed on another. Held only
// inside the ledger's own functions, which call nothing that takes it again.
std::mutex& LedgerMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives every Host
  return *mutex;
}

bool Counting(const AllocationLedger& ledger) {
  return ledger.owner != nullptr && ledger.owner == CurrentHost();
}

// Places `block` at `address`; an address handed out again replaces what
// was there.
void Place(AllocationLedger& ledger, const void* address, const Block& block) {
  Block& b = ledger.live[address];
  ledger.liveBytes -= HeldBytes(b);
  b = block;
  ledger.liveBytes += HeldBytes(b);
  if (ledger.liveBytes > ledger.peakBytes) ledger.peakBytes = ledger.liveBytes;
}

void Hold(AllocationLedger& ledger, const void* block, const AllocationTicket& ticket,
          std::size_t bytes) {
  Place(ledger, block, Block{bytes, ticket.call, ticket.function, false});
}

// Removes [from, to) from the mapping ranges held; the parts of them
// outside it stay. Returns the ranges it cut into, as they were.
std::vector<std::pair<std::uintptr_t, Block>> CutMappings(AllocationLedger& ledger,
                                                          std::uintptr_t from, std::uintptr_t to) {
  std::vector<std::pair<std::uintptr_t, Block>> cut;
  auto it = ledger.live.upper_bound(Pointer(from));
  if (it != ledger.live.begin()) --it;
  while (it != ledger.live.end() && Address(it->first) < to) {
    const std::uintptr_t start = Address(it->first);
    if (!it->second.mapping || start + it->second.bytes <= from) {
      ++it;
      continue;
    }
    cut.emplace_back(start, it->second);
    ledger.liveBytes -= HeldBytes(it->second);
    it = ledger.live.erase(it);
  }
  for (const auto& [start, block] : cut) {
    const std::uintptr_t end = start + block.bytes;
    Block part = block;
    if (start < from) {
      part.bytes = from - start;
      Place(ledger, Pointer(start), part);
    }
    if (end > to) {
      part.bytes = end - to;
      Place(ledger, Pointer(to), part);
    }
  }
  return cut;
}

}  // namespace

AllocationTicket BeginAllocation(const char* function, std::size_t bytes) {
  AllocationLedger& ledger = Ledger();
  const std::lock_guard<std::mutex> hold(LedgerMutex());
  AllocationTicket ticket;
  if (!Counting(ledger)) return ticket;
  ticket.function = function;
  ticket.bytes = bytes;
  ticket.verdict = AllocationVerdict::kProceed;
  ++ledger.everyThreadCalls;
  if (ledger.thread != std::this_thread::get_id()) return ticket;
  ticket.call = ++ledger.calls;
  const bool fail = ledger.failing.erase(ticket.call) > 0 ||
                    (ledger.failFrom > 0 && ticket.call >= ledger.failFrom) ||
                    ledger.failingFunctions.count(function) > 0;
  ledger.log.push_back(AllocationCall{function, bytes, fail});
  if (fail) ticket.verdict = AllocationVerdict::kFail;
  return ticket;
}

void EndAllocation(const AllocationTicket& ticket, const void* block) {
  AllocationLedger& ledger = Ledger();
  const std::lock_guard<std::mutex> hold(LedgerMutex());
  if (ledger.owner == nullptr || block == nullptr) return;
  Hold(ledger, block, ticket, ticket.bytes);
}

void ReleaseBlock(const void* block) {
  AllocationLedger& ledger = Ledger();
  const std::lock_guard<std::mutex> hold(LedgerMutex());
  if (ledger.owner == nullptr || block == nullptr) return;
  const auto it = ledger.live.find(block);
  if (it == ledger.live.end()) return;
  ledger.liveBytes -= it->second.bytes;
  ledger.live.erase(it);
}

void HoldMapping(const AllocationTicket& ticket, const void* pages, std::size_t bytes,
                 bool writable) {
  AllocationLedger& ledger = Ledger();
  const std::lock_guard<std::mutex> hold(LedgerMutex());
  if (ledger.owner == nullptr) return;
  Block block{bytes, ticket.call, ticket.function, false};
  block.mapping = true;
  block.writable = writable;
  CutMappings(ledger, Address(pages), Address(pages) + bytes);
  Place(ledger, pages, block);
}

void UnmapRange(const void* address, std::size_t bytes) {
  AllocationLedger& ledger = Ledger();
  const std::lock_guard<std::mutex> hold(LedgerMutex());
  if (ledger.owner == nullptr) return;
  CutMappings(ledger, Address(address), Address(address) + bytes);
}

void ProtectRange(const void* address, std::size_t bytes, bool writable) {
  AllocationLedger& ledger = Ledger();
  const std::lock_guard<std::mutex> hold(LedgerMutex());
  if (ledger.owner == nullptr) return;
  const std::uintptr_t from = Address(address);
  const std::uintptr_t to = from + bytes;
  for (auto [start, block] : CutMappings(ledger, from, to)) {
    const std::uintptr_t first = start > from ? start : from;
    const std::uintptr_t end = start + block.bytes < to ? start + block.bytes : to;
    block.bytes = end - first;
    block.writable = writable;
    Place(ledger, Pointer(first), block);
  }
}

void RemapRange(const AllocationTicket& ticket, const void* from, std::size_t oldBytes,
                const void* to, std::size_t newBytes) {
  AllocationLedger& ledger = Ledger();
  const std::lock_guard<std::mutex> hold(LedgerMutex());
  if (ledger.owner == nullptr) return;
  CutMappings(ledger, Address(from), Address(from) + oldBytes);
  CutMappings(ledger, Address(to), Address(to) + newBytes);
  Block block{newBytes, ticket.call, ticket.function, false};
  block.mapping = true;
  Place(ledger, to, block);
}

void HoldReservation(const AllocationTicket& ticket, const void* base) {
  AllocationLedger& ledger = Ledger();
  const std::lock_guard<std::mutex> hold(LedgerMutex());
  if (ledger.owner == nullptr) return;
  Hold(ledger, base, ticket, 0);
}

namespace {

// Adds `delta` bytes (negative: takes them away, never below nothing) to
// the held reservation at or below `pages`.
void ChangeReservation(const void* pages, std::ptrdiff_t delta) {
  AllocationLedger& ledger = Ledger();
  const std::lock_guard<std::mutex> hold(LedgerMutex());
  if (ledger.owner == nullptr) return;
  auto it = ledger.live.upper_bound(pages);
  if (it == ledger.live.begin()) return;
  --it;
  const std::size_t change = delta >= 0
                                 ? static_cast<std::size_t>(delta)
                                 : std::min(static_cast<std::size_t>(-delta), it->second.bytes);
  if (delta >= 0) {
    it->second.bytes += change;
    ledger.liveBytes += change;
  } else {
    it->second.bytes -= change;
    ledger.liveBytes -= change;
  }
  if (ledger.liveBytes > ledger.peakBytes) ledger.peakBytes = ledger.liveBytes;
}

}  // namespace

void CommitToReservation(const void* pages, std::size_t bytes) {
  ChangeReservation(pages, static_cast<std::ptrdiff_t>(bytes));
}

void DecommitFromReservation(const void* pages, std::size_t bytes) {
  ChangeReservation(pages, -static_cast<std::ptrdiff_t>(bytes));
}

void ClearAllocationLog() {
  AllocationLedger& ledger = Ledger();
  const std::lock_guard<std::mutex> hold(LedgerMutex());
  ledger.log.clear();
}

}  // namespace detail

std::string Host::InterceptAllocations() {
  if (!loaded()) return "no plug-in is loaded: " + state_->loadError;
  detail::AllocationLedger& ledger = detail::Ledger();
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  ledger = detail::AllocationLedger{};
  std::size_t count = 0;
  const detail::ImportReplacement* imports = detail::AllocationImports(count);
  int replaced = 0;
  std::string error = detail::ReplaceImportSlots(state_->library.handle, imports, count, replaced);
  if (!error.empty()) return error;
  if (replaced == 0) return "the plug-in imports none of the allocator functions";
  ledger.owner = state_.get();
  ledger.thread = std::this_thread::get_id();
  return "";
}

namespace {

// The ledger of `host`, which must be the Host that intercepted; the
// caller holds LedgerMutex.
detail::AllocationLedger& LedgerOf(const detail::HostState* host) {
  detail::AllocationLedger& ledger = detail::Ledger();
  if (ledger.owner != host) {
    detail::Fatal("an allocation query on a Host that did not call InterceptAllocations");
  }
  return ledger;
}

}  // namespace

bool Host::allocationsIntercepted() const {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  return detail::Ledger().owner == state_.get();
}

void Host::FailAllocation(int nth) {
  if (nth < 1) detail::Fatal("FailAllocation(" + std::to_string(nth) + "): nth counts from 1");
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  detail::AllocationLedger& ledger = LedgerOf(state_.get());
  ledger.failing.insert(ledger.calls + nth);
}

void Host::FailAllocationsFrom(int nth) {
  if (nth < 1) detail::Fatal("FailAllocationsFrom(" + std::to_string(nth) + "): nth counts from 1");
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  detail::AllocationLedger& ledger = LedgerOf(state_.get());
  ledger.failFrom = ledger.calls + nth;
}

void Host::FailAllocationsOf(const std::string& function) {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  LedgerOf(state_.get()).failingFunctions.insert(function);
}

void Host::StopFailingAllocations() {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  detail::AllocationLedger& ledger = LedgerOf(state_.get());
  ledger.failingFunctions.clear();
  ledger.failing.clear();
  ledger.failFrom = 0;
}

// The log itself is read after the lock is let go: a query of the
// intercepting thread, made while its own plug-in calls are done.
const std::vector<AllocationCall>& Host::allocationLog() const {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  return LedgerOf(state_.get()).log;
}

int Host::AllocationCalls() const {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  return LedgerOf(state_.get()).calls;
}

std::size_t Host::LiveAllocatedBytes() const {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  return LedgerOf(state_.get()).liveBytes;
}

std::size_t Host::LiveAllocationCount() const {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  std::size_t count = 0;
  for (const auto& [address, block] : LedgerOf(state_.get()).live) count += block.kept ? 0 : 1;
  return count;
}

std::uint64_t Host::AllocationCallsOnEveryThread() const {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  return LedgerOf(state_.get()).everyThreadCalls;
}

std::size_t Host::PeakAllocatedBytes() const {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  return LedgerOf(state_.get()).peakBytes;
}

void Host::ResetAllocationPeak() {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  detail::AllocationLedger& ledger = LedgerOf(state_.get());
  ledger.peakBytes = ledger.liveBytes;
}

void Host::KeepLiveAllocations() {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  for (auto& [address, block] : LedgerOf(state_.get()).live) block.kept = true;
}

std::string Host::AllocationBalance() const {
  const std::lock_guard<std::mutex> hold(detail::LedgerMutex());
  std::string report;
  for (const auto& [address, block] : LedgerOf(state_.get()).live) {
    if (block.kept) continue;
    char line[160];
    char call[48] = "on another thread";
    if (block.call > 0) std::snprintf(call, sizeof call, "allocation call %d", block.call);
    std::snprintf(line, sizeof line, "still allocated: %zu bytes at %p from %s (%s)", block.bytes,
                  address, block.function, call);
    if (!report.empty()) report += '\n';
    report += line;
  }
  return report;
}

}  // namespace sim

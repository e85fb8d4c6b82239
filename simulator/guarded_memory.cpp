// GuardedBuffer: bytes placed flush against an inaccessible page, so that a
// reader which runs one byte past the end (or before the start) faults at
// once, on every platform and without ASan.
//
// A buffer's mapping goes back to a pool when the buffer dies, its guard
// page still inaccessible, and the next buffer of the same size and side
// takes it: mapping, protecting, faulting in and unmapping fresh pages (or
// changing a page's protection, which splits the kernel's map of the
// process) for every string cost a fuzzer more than the plug-in's own work.
// A reused mapping reads as a fresh one (zeros around the bytes); under
// ASan an idle one is poisoned, so a reader of a dead buffer is still
// reported.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "simulator/host_simulator.h"

#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif
#if defined(SIM_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#if defined(_WIN32)
#include "simulator/windows_headers.h"
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace sim {
namespace {

std::size_t PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

void* MapReadWrite(std::size_t size) {
#if defined(_WIN32)
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
#endif
}

bool MakeInaccessible(void* page, std::size_t size) {
#if defined(_WIN32)
  DWORD old = 0;
  return VirtualProtect(page, size, PAGE_NOACCESS, &old) != 0;
#else
  return mprotect(page, size, PROT_NONE) == 0;
#endif
}

void Unmap(void* p, std::size_t size) {
#if defined(_WIN32)
  (void)size;
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, size);
#endif
}

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "host simulator: %s\n", what);
  std::abort();
}

// What readers of an idle mapping's data pages get: an ASan report.
void Poison(void* data, std::size_t size, bool poisoned) {
#if defined(SIM_ASAN)
  if (poisoned) {
    ASAN_POISON_MEMORY_REGION(data, size);
  } else {
    ASAN_UNPOISON_MEMORY_REGION(data, size);
  }
#else
  (void)data;
  (void)size;
  (void)poisoned;
#endif
}

// Mappings waiting for reuse, by size and by the end that holds the guard.
// Bounded, so a run that once held many long strings does not keep their
// memory.
using PoolKey = std::pair<std::size_t, GuardedBuffer::Side>;
struct MappingPool {
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  std::mutex lock;
  std::map<PoolKey, std::vector<void*>> idle;
  std::size_t idleBytes = 0;
};

MappingPool& Pool() {
  static MappingPool* pool = new MappingPool;  // outlives every buffer
  return *pool;
}

void* TakeIdle(std::size_t size, GuardedBuffer::Side side) {
  MappingPool& pool = Pool();
  const std::lock_guard<std::mutex> hold(pool.lock);
  const auto it = pool.idle.find({size, side});
  if (it == pool.idle.end() || it->second.empty()) return nullptr;
  void* mapping = it->second.back();
  it->second.pop_back();
  pool.idleBytes -= size;
  return mapping;
}

bool KeepIdle(void* mapping, std::size_t size, GuardedBuffer::Side side) {
  MappingPool& pool = Pool();
  const std::lock_guard<std::mutex> hold(pool.lock);
  if (pool.idleBytes + size > MappingPool::kMaxBytes) return false;
  pool.idle[{size, side}].push_back(mapping);
  pool.idleBytes += size;
  return true;
}

}  // namespace

GuardedBuffer::GuardedBuffer(std::string_view bytes, Side side) : side_(side), size_(bytes.size()) {
  const std::size_t page = PageSize();
  // At least one readable page, even for no bytes, so data() of an empty
  // buffer is still an address inside the mapping (or right at the guard).
  std::size_t dataPages = (bytes.size() + page - 1) / page;
  if (dataPages == 0) dataPages = 1;
  mappingSize_ = (dataPages + 1) * page;
  const std::size_t dataSize = dataPages * page;
  auto* base = static_cast<unsigned char*>(TakeIdle(mappingSize_, side));
  const bool reused = base != nullptr;
  if (!reused) base = static_cast<unsigned char*>(MapReadWrite(mappingSize_));
  if (base == nullptr) {
    std::fprintf(stderr, "host simulator: cannot map %zu bytes for a guarded buffer\n",
                 mappingSize_);
    std::abort();
  }
  mapping_ = base;
  unsigned char* guard = nullptr;
  unsigned char* data = nullptr;
  unsigned char* start = nullptr;
  if (side == Side::kGuardAfter) {
    guard = base + dataSize;
    data = base;
    start = guard - bytes.size();
  } else {
    guard = base;
    data = base + page;
    start = data;
  }
  if (reused) {
    // The guard page stayed inaccessible; the data pages were left open.
    Poison(data, dataSize, false);
    std::memset(data, 0, static_cast<std::size_t>(start - data));
    std::memset(start + bytes.size(), 0,
                static_cast<std::size_t>(data + dataSize - start) - bytes.size());
  } else if (!MakeInaccessible(guard, page)) {
    Die("cannot protect the guard page");
  }
  if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
  data_ = reinterpret_cast<const char*>(start);
}

GuardedBuffer::~GuardedBuffer() {
  if (mapping_ == nullptr) return;
  const std::size_t page = PageSize();
  unsigned char* data =
      static_cast<unsigned char*>(mapping_) + (side_ == Side::kGuardAfter ? 0 : page);
  Poison(data, mappingSize_ - page, true);
  if (KeepIdle(mapping_, mappingSize_, side_)) return;
  Poison(data, mappingSize_ - page, false);
  Unmap(mapping_, mappingSize_);
}

}  // namespace sim

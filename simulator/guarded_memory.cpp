// GuardedBuffer: bytes placed flush against an inaccessible page, so that a
// reader which runs one byte past the end (or before the start) faults at
// once, on every platform and without ASan.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "simulator/host_simulator.h"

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

}  // namespace

GuardedBuffer::GuardedBuffer(std::string_view bytes, Side side) : size_(bytes.size()) {
  const std::size_t page = PageSize();
  // At least one readable page, even for no bytes, so data() of an empty
  // buffer is still an address inside the mapping (or right at the guard).
  std::size_t dataPages = (bytes.size() + page - 1) / page;
  if (dataPages == 0) dataPages = 1;
  mappingSize_ = (dataPages + 1) * page;
  auto* base = static_cast<unsigned char*>(MapReadWrite(mappingSize_));
  if (base == nullptr) {
    std::fprintf(stderr, "host simulator: cannot map %zu bytes for a guarded buffer\n",
                 mappingSize_);
    std::abort();
  }
  mapping_ = base;
  unsigned char* guard = nullptr;
  unsigned char* start = nullptr;
  if (side == Side::kGuardAfter) {
    guard = base + dataPages * page;
    start = guard - bytes.size();
  } else {
    guard = base;
    start = base + page;
  }
  if (!MakeInaccessible(guard, page)) {
    std::fprintf(stderr, "host simulator: cannot protect the guard page\n");
    std::abort();
  }
  if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
  data_ = reinterpret_cast<const char*>(start);
}

GuardedBuffer::~GuardedBuffer() {
  if (mapping_ != nullptr) Unmap(mapping_, mappingSize_);
}

}  // namespace sim

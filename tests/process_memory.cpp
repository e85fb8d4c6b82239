// Resident memory and address space: /proc/self/status on Linux; on
// Windows the working set and a walk of the address space's regions.
#include "tests/process_memory.h"

#ifdef _WIN32
#include "simulator/windows_headers.h"
// after windows.h, which it needs
#include <psapi.h>
#else
#include <malloc.h>

#include <cstdio>
#include <cstring>
#endif

namespace threaded {

#ifdef _WIN32

ProcessMemory MeasureProcessMemory() {
  ProcessMemory memory;
  PROCESS_MEMORY_COUNTERS counters{};
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    memory.residentBytes = counters.WorkingSetSize;
  }
  // Every region that is reserved or committed counts, as VmSize does.
  MEMORY_BASIC_INFORMATION region{};
  const char* address = nullptr;
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State != MEM_FREE) memory.addressSpaceBytes += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;  // the top of the address space
    address = next;
  }
  return memory;
}

#else

ProcessMemory MeasureProcessMemory() {
  ProcessMemory memory;
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return memory;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long kib = 0;
    if (std::sscanf(line, "VmRSS: %lu kB", &kib) == 1) memory.residentBytes = kib * 1024;
    if (std::sscanf(line, "VmSize: %lu kB", &kib) == 1) memory.addressSpaceBytes = kib * 1024;
  }
  std::fclose(status);
  const struct mallinfo2 heap = mallinfo2();
  memory.heapInUseBytes = heap.uordblks + heap.hblkhd;
  memory.heapFreeBytes = heap.fordblks;
  return memory;
}

#endif

}  // namespace threaded

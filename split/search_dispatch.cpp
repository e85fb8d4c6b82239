// Choosing the scan: once, on first use, from what the processor and the
// OS support. Nothing runs at load time; the choice is one word, so two
// callers choosing at once store the same value.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "split/search_paths.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace qvx {

namespace {

constinit std::atomic<SearchPath> activePath{SearchPath::kUndetected};

#if defined(__i386__) || defined(__x86_64__)
// AVX2 needs the instructions (CPUID leaf 7) and an OS that saves the
// 256-bit registers on a context switch (OSXSAVE, then XCR0 bits 1 and 2).
bool ProcessorHasAvx2() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool osSavesState = (ecx & bit_OSXSAVE) && (ecx & bit_AVX);
  if (!osSavesState) return false;
  unsigned xcrLow, xcrHigh;
  __asm__("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
  if ((xcrLow & 0x6) != 0x6) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_AVX2) != 0;
}

bool ProcessorHasSse2() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2);
}
#else
bool ProcessorHasAvx2() { return false; }
bool ProcessorHasSse2() { return false; }
#endif

// A path forced by name for tests and benchmarks, or kUndetected.
SearchPath RequestedPath() {
  const char* name = std::getenv("QVX_SEARCH_PATH");
  if (!name) return SearchPath::kUndetected;
  for (const SearchPathEntry& entry : kSearchPaths) {
    if (std::strcmp(name, entry.name) == 0) return entry.path;
  }
  return SearchPath::kUndetected;
}

// The last row of kSearchPaths (worst to best) this processor supports.
SearchPath BestSupported() {
  for (auto entry = std::rbegin(kSearchPaths); entry != std::rend(kSearchPaths); ++entry) {
    if (SearchPathSupported(entry->path)) return entry->path;
  }
  return SearchPath::kPlain;
}

SearchPath Usable(SearchPath path) { return SearchPathSupported(path) ? path : BestSupported(); }

}  // namespace

bool SearchPathSupported(SearchPath path) {
  switch (path) {
    case SearchPath::kPlain:
      return true;
    case SearchPath::kSse2:
      return ProcessorHasSse2();
    case SearchPath::kAvx2:
      return ProcessorHasAvx2();
    case SearchPath::kUndetected:
      return false;
  }
  return false;
}

void ForceSearchPath(SearchPath path) {
  activePath.store(path == SearchPath::kUndetected ? path : Usable(path),
                   std::memory_order_relaxed);
}

SearchPath ActiveSearchPath() {
  SearchPath path = activePath.load(std::memory_order_relaxed);
  if (path == SearchPath::kUndetected) {
    path = Usable(RequestedPath());
    activePath.store(path, std::memory_order_relaxed);
  }
  return path;
}

OccurrenceScan ActiveScan() {
  const SearchPath path = ActiveSearchPath();
  for (const SearchPathEntry& entry : kSearchPaths) {
    if (entry.path == path) return entry.scan;
  }
  return ScanPlain;
}

}  // namespace qvx

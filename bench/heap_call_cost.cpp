// What one zero-filled heap block costs on Windows, taken and given back,
// through each of the calls the plug-in could use for a small table:
// GlobalAlloc (what it uses), HeapAlloc on the process heap, and the C
// runtime's calloc. Built for win32 only; run it under wine with
//   scripts/wine-run build/win32/bench/heap_call_cost.exe
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

double Seconds() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

constexpr int kCalls = 2000000;

// Nanoseconds per block taken, touched once and given back.
template <typename Take, typename Give>
double PerBlock(Take take, Give give) {
  const double start = Seconds();
  for (int i = 0; i < kCalls; ++i) {
    void* block = take();
    static_cast<volatile char*>(block)[0] = 1;
    give(block);
  }
  return (Seconds() - start) / kCalls * 1e9;
}

}  // namespace

int main() {
  const HANDLE heap = GetProcessHeap();
  // A 100-byte text's table (512 bytes), the first 4 KiB table, each with
  // the block's header.
  for (const SIZE_T bytes : {SIZE_T{64}, SIZE_T{512 + 16}, SIZE_T{4096 + 16}}) {
    for (int round = 0; round < 3; ++round) {
      const double global =
          PerBlock([&] { return GlobalAlloc(GPTR, bytes); }, [](void* b) { GlobalFree(b); });
      const double heapAlloc = PerBlock([&] { return HeapAlloc(heap, HEAP_ZERO_MEMORY, bytes); },
                                        [&](void* b) { HeapFree(heap, 0, b); });
      const double crt =
          PerBlock([&] { return std::calloc(1, bytes); }, [](void* b) { std::free(b); });
      std::printf("%5u bytes: GlobalAlloc %.0f ns, HeapAlloc %.0f ns, calloc %.0f ns\n",
                  static_cast<unsigned>(bytes), global, heapAlloc, crt);
    }
  }
  return 0;
}

// The process's resident memory and address space, as the soak prints them
// to show that a long run stays flat.
#pragma once

#include <cstddef>

namespace threaded {

struct ProcessMemory {
  std::size_t residentBytes = 0;      // pages in memory now
  std::size_t addressSpaceBytes = 0;  // reserved or mapped, used or not
  // The C library's heap blocks in use (Linux; 0 elsewhere): against
  // resident memory, whether a rise is blocks held or a heap fragmenting.
  std::size_t heapInUseBytes = 0;
  // The C library's free heap blocks that it keeps (Linux; 0 elsewhere):
  // resident, but a thread's arena swings by tens of MiB with the calls in
  // flight, so a rise of resident memory is read net of them.
  std::size_t heapFreeBytes = 0;
};

// The figures now; zeros when the platform does not tell.
ProcessMemory MeasureProcessMemory();

}  // namespace threaded

// A start line for threads: each thread arrives, and all go on once the
// last has. Used instead of std::latch, whose waits the MinGW C++ library
// makes through a shared pool of condition variables that can miss the
// last arrival's wake-up under wine; this one spins with yields, which is
// what a start line a few microseconds long wants anyway.
#pragma once

#include <atomic>
#include <thread>

namespace threads {

class StartLine {
 public:
  explicit StartLine(int threads) : waiting_(threads) {}
  StartLine(const StartLine&) = delete;
  StartLine& operator=(const StartLine&) = delete;

  // Arrives, then waits for the others; the release order makes everything
  // each thread did before arriving visible to all after it.
  void ArriveAndWait() {
    waiting_.fetch_sub(1, std::memory_order_acq_rel);
    while (waiting_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

}  // namespace threads

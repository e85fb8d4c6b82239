// Progress on stderr for runs that take more than a second: nothing for a
// quick run, a line that updates itself on a terminal, a line every few
// seconds into a file or pipe. A thread of its own prints, so a single long
// call into the plug-in (one split of a large text) still shows the time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qvxhost {

class Progress {
 public:
  enum class Unit { kBytes, kItems };

  explicit Progress(bool enabled);
  ~Progress();  // ends the line it printed, if any
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new step: `what` must outlive it (a literal); `total` 0 is unknown.
  void Step(const char* what, std::uint64_t total, Unit unit);
  void Advance(std::uint64_t done) { done_.store(done, std::memory_order_relaxed); }

 private:
  void Run();
  void Print(bool final);

  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<const char*> what_{nullptr};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<Unit> unit_{Unit::kBytes};
  bool terminal_ = false;
  bool printed_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qvxhost

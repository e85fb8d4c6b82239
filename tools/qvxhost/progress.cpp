/*
 * A thread of its own prints the current step to stderr while the command works. The working
 * thread hands over its state through atomics and never waits for a print in Step; the mutex and
 * condition variable serve to stop the printer. A run that ends within the first second prints
 * nothing, not even the closing line.
 */
#include "tools/qvxhost/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define QVX_ISATTY _isatty
#else
#include <unistd.h>
#define QVX_ISATTY isatty
#endif

namespace qvxhost {
namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kTerminalEvery = std::chrono::milliseconds(200);
constexpr auto kLogEvery = std::chrono::seconds(5);

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

Progress::Progress(bool enabled) {
  if (!enabled) return;
  // Descriptor 2 is stderr. This is set before the thread starts, as the thread reads it.
  terminal_ = QVX_ISATTY(2) != 0;
  thread_ = std::thread([this] { Run(); });
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  {
    // Setting the flag under the lock keeps the wake-up from falling between the printer's check
    // of stop_ and its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  // The thread has ended, so this print cannot mix with one of its own.
  if (printed_) Print(true);
}

void Progress::Step(const char* what, std::uint64_t total, Unit unit) {
  done_.store(0, std::memory_order_relaxed);
  total_.store(total, std::memory_order_relaxed);
  unit_.store(unit, std::memory_order_relaxed);
  // Stored last, with release, so that a printer that sees this name also sees the values set
  // above. Only the pointer is kept, so the text must outlive the step, as a literal does.
  what_.store(what, std::memory_order_release);
}

void Progress::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wake_.wait_until(lock, start_ + kQuietFor, [this] { return stop_; })) return;
  for (;;) {
    Print(false);
    if (wake_.wait_for(lock, terminal_ ? kTerminalEvery : kLogEvery, [this] { return stop_; })) {
      return;
    }
  }
}

void Progress::Print(bool final) {
  const double elapsed = Seconds(std::chrono::steady_clock::now() - start_);
  char text[160];
  if (final) {
    std::snprintf(text, sizeof text, "qvxhost: done after %.1f s", elapsed);
  } else {
    const char* what = what_.load(std::memory_order_acquire);
    if (what == nullptr) return;
    const std::uint64_t total = total_.load(std::memory_order_relaxed);
    const std::uint64_t done = done_.load(std::memory_order_relaxed);
    const bool bytes = unit_.load(std::memory_order_relaxed) == Unit::kBytes;
    // A total of 0 means the size is unknown, and it would otherwise be a divisor below. With 3 of
    // 12 MiB done, the next branch prints 25%.
    if (total == 0) {
      std::snprintf(text, sizeof text, "qvxhost: %s, %.1f s", what, elapsed);
    } else if (bytes) {
      std::snprintf(text, sizeof text, "qvxhost: %s %3.0f%% (%.1f of %.1f MiB), %.1f s", what,
                    100.0 * done / total, done / 1048576.0, total / 1048576.0, elapsed);
    } else {
      std::snprintf(text, sizeof text, "qvxhost: %s %3.0f%% (%llu of %llu), %.1f s", what,
                    100.0 * done / total, static_cast<unsigned long long>(done),
                    static_cast<unsigned long long>(total), elapsed);
    }
  }
  // On a terminal the line overwrites itself; the padding wipes a longer
  // line that came before.
  if (terminal_) {
    std::fprintf(stderr, "\r%-78s%s", text, final ? "\n" : "");
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
  std::fflush(stderr);
  printed_ = true;
}

}  // namespace qvxhost

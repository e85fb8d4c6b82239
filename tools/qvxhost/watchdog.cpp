/*
 * A second thread sleeps until the destructor sets done_, or ends the process once the limit
 * passes. mutex_ guards done_ and what_, which change during the wait. The destructor joins the
 * thread, so it can't outlive the members it reads.
 */
#include "tools/qvxhost/watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tools/qvxhost/crash_guard.h"
#include "tools/qvxhost/tool_error.h"

#if defined(_WIN32)
#include "simulator/windows_headers.h"
#else
#include <unistd.h>
#endif

namespace qvxhost {

Watchdog::Watchdog(double seconds, std::string what) : what_(std::move(what)) {
  if (seconds <= 0) return;
  thread_ = std::thread([this, seconds] {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto limit = std::chrono::duration<double>(seconds);
    // The predicate ignores spurious wakeups and catches a done_ set before the wait began.
    if (stopped_.wait_for(lock, limit, [this] { return done_; })) return;
    char message[512];
    std::snprintf(message, sizeof message, "%s did not finish within %g s (see --timeout)",
                  what_.c_str(), seconds);
    WriteErrorLine(message);
    // The stuck code still runs on another thread: leave at once.
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), kExitPlugin);
#endif
    _exit(kExitPlugin);
  });
}

void Watchdog::Watch(std::string what) {
  std::lock_guard<std::mutex> lock(mutex_);
  what_ = std::move(what);
}

Watchdog::~Watchdog() {
  // Without a limit no thread was started, and join would throw.
  if (!thread_.joinable()) return;
  {
    // This scope ends before join because the thread must retake mutex_ to leave its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  stopped_.notify_one();
  thread_.join();
}

}  // namespace qvxhost

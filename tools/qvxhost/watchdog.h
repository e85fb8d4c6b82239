// Ends the process when a step takes longer than it may: a plug-in whose
// load-time code or entry never returns gets a message, not a hang.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qvxhost {

class Watchdog {
 public:
  // After `seconds`, unless destroyed before, writes "qvxhost: <what> did
  // not finish within N s" and exits with code 2. 0 seconds: no limit.
  Watchdog(double seconds, std::string what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace qvxhost

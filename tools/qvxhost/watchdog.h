// Ends the process when the steps it watches take longer than they may
// together: a plug-in whose load-time code or entry never returns gets a
// message, not a hang.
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
  // The step now running, named in the message; the time keeps running.
  void Watch(std::string what);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool done_ = false;
  std::string what_;
  std::thread thread_;
};

}  // namespace qvxhost

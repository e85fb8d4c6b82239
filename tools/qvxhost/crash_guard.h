// Turns a crash into a message and exit code 2 instead of a core dump, a
// wine crash dialog or a hang.
//
// qvxhost runs code it does not trust: a plug-in's load-time code, its entry
// and its methods. When one of them faults (or the host simulator stops the
// run with abort), the guard writes what the tool was doing at the time and
// ends the process. It does not try to carry on: after a fault nothing in
// the process can be trusted.
//
// Linux: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an
// alternate stack (a stack overflow still gets its message). Windows: an
// unhandled-exception filter, and a SIGABRT handler for abort().
#pragma once

#include <string>

namespace qvxhost {

void InstallCrashGuard();

// What the tool is doing, named in a crash message ("while running
// REALPluginMain of X"). Phases nest; the innermost one is named.
class Phase {
 public:
  explicit Phase(std::string what);
  ~Phase();
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;

 private:
  std::string what_;
  const char* outer_;
};

// Writes "qvxhost: <message>\n" to stderr with a single system call, safe
// in a signal handler and from any thread.
void WriteErrorLine(const char* message);

}  // namespace qvxhost

// How qvxhost ends: its exit codes, and the error that carries one up to
// main together with the message the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace qvxhost {

// The exit codes, as --help and docs/API.md list them. Usage errors are 2,
// as for getopt tools; plug-in faults are 4, not 1, so that no code of an
// earlier qvxhost (1 was usage, 2 the plug-in) now means something else.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 2,   // a bad command line: unknown option, missing value, ...
  kExitInput = 3,   // an input file cannot be read
  kExitPlugin = 4,  // the plug-in is missing, not a plug-in, malformed, crashed or failed
};

class ToolError : public std::runtime_error {
 public:
  ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

[[noreturn]] inline void UsageError(const std::string& message) {
  throw ToolError(kExitUsage, message);
}
[[noreturn]] inline void PluginError(const std::string& message) {
  throw ToolError(kExitPlugin, message);
}
[[noreturn]] inline void InputError(const std::string& message) {
  throw ToolError(kExitInput, message);
}

}  // namespace qvxhost

// How qvxhost ends: its exit codes, and the error that carries one up to
// main together with the message the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace qvxhost {

// The exit codes, as --help and docs/API.md list them.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,   // a bad command line: unknown option, missing value, ...
  kExitPlugin = 2,  // the plug-in is missing, not a plug-in, malformed, crashed or failed
  kExitInput = 3,   // an input file cannot be read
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

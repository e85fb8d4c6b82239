// qvxhost: the host simulator as a command-line tool, for users of the
// plug-in and for anyone checking a build of it. See --help.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/qvxhost/commands.h"
#include "tools/qvxhost/crash_guard.h"
#include "tools/qvxhost/help_text.h"
#include "tools/qvxhost/text_input.h"
#include "tools/qvxhost/tool_error.h"

namespace qvxhost {
namespace {

int Run(const Words& words) {
  if (words.empty()) {
    UsageError("no command given: qvxhost inspect|split|join|bench (see qvxhost --help)");
  }
  const std::string& command = words[0];
  const Words rest(words.begin() + 1, words.end());
  if (command == "--help" || command == "-h" || command == "help") {
    const std::string topic = rest.empty() ? "" : rest[0];
    if (!PrintHelp(topic)) {
      UsageError("no help on '" + topic + "': there is no such command (see qvxhost --help)");
    }
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("%s\n", VersionLine().c_str());
    return kExitOk;
  }
  if (command == "inspect") return RunInspect(rest);
  if (command == "split") return RunSplit(rest);
  if (command == "join") return RunJoin(rest);
  if (command == "bench") return RunBench(rest);
  UsageError("unknown command '" + command + "' (commands: inspect, split, join, bench)");
}

}  // namespace
}  // namespace qvxhost

int main(int argc, char** argv) {
  using namespace qvxhost;
  InstallCrashGuard();
  UseBinaryStdio();
  int code = kExitOk;
  try {
    code = Run(Words(argv + 1, argv + argc));
  } catch (const ToolError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvxhost: %s\n", e.what());
    code = e.code();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvxhost: %s\n", e.what());
    code = kExitPlugin;
  }
  // On Linux a reader that stops early (| head) ends qvxhost with SIGPIPE;
  // Windows has no such signal, so the failed write arrives here.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "qvxhost: the output could not be written (did its reader stop?)\n");
    if (code == kExitOk) code = kExitInput;
  }
  return code;
}

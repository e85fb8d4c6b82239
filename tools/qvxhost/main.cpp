// qvxhost: the host simulator as a command-line tool, for users of the
// plug-in and for anyone checking a build of it. See --help.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/qvxhost/arguments.h"
#include "tools/qvxhost/commands.h"
#include "tools/qvxhost/crash_guard.h"
#include "tools/qvxhost/help_text.h"
#include "tools/qvxhost/host_options.h"
#include "tools/qvxhost/text_input.h"
#include "tools/qvxhost/tool_error.h"

namespace qvxhost {
namespace {

using Command = int (*)(const Words&);

Command FindCommand(const std::string& name) {
  if (name == "inspect") return RunInspect;
  if (name == "split") return RunSplit;
  if (name == "join") return RunJoin;
  if (name == "bench") return RunBench;
  return nullptr;
}

bool AsksForHelp(const Words& words) {
  for (const std::string& word : words) {
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

// The words before the command: the host options every command takes,
// which go on to the command in front of its own words (so that a value
// after the command wins), and --help, --version.
struct GlobalOptions {
  Words hostOptions;
  bool help = false;
  bool version = false;
  std::size_t commandAt = 0;  // the index of the command word, or size()
};

GlobalOptions ReadGlobalOptions(const Words& words) {
  GlobalOptions global;
  std::vector<KnownOption> known = SharedHostOptions();
  known.push_back({"help", false, 'h'});
  known.push_back({"version", false, 'V'});
  std::size_t i = 0;
  while (i < words.size() && words[i].size() > 1 && words[i][0] == '-' && words[i] != "--") {
    // Each option alone, with its value if it takes one, through the same
    // reader the commands use.
    std::size_t end = i + 1;
    const std::string& word = words[i];
    const bool longWithoutValue = word.rfind("--", 0) == 0 && word.find('=') == std::string::npos;
    for (const KnownOption& option : known) {
      const bool named = longWithoutValue ? word == "--" + option.name
                                          : word.size() == 2 && word[1] == option.shortName;
      if (named && option.takesValue && end < words.size()) ++end;
    }
    const Arguments one("", Words(words.begin() + i, words.begin() + end), known);
    if (one.Has("help")) global.help = true;
    if (one.Has("version")) global.version = true;
    for (const KnownOption& option : SharedHostOptions()) {
      if (one.Has(option.name)) {
        global.hostOptions.push_back("--" + option.name + "=" + *one.Value(option.name));
      }
    }
    i = end;
  }
  if (i < words.size() && words[i] == "--") ++i;
  global.commandAt = i;
  return global;
}

int Run(const Words& words) {
  GlobalOptions global;
  try {
    global = ReadGlobalOptions(words);
  } catch (const ToolError&) {
    if (!AsksForHelp(words)) throw;
    PrintHelp("");
    return kExitOk;
  }
  const bool named = global.commandAt < words.size();
  const std::string command = named ? words[global.commandAt] : "";
  Words rest = global.hostOptions;
  if (named) rest.insert(rest.end(), words.begin() + global.commandAt + 1, words.end());
  if (command == "help") {
    const Words topics(words.begin() + global.commandAt + 1, words.end());
    const std::string topic = topics.empty() ? "" : topics[0];
    if (!PrintHelp(topic)) {
      UsageError("no help on '" + topic + "': there is no such command (see qvxhost --help)");
    }
    return kExitOk;
  }
  const Command run = FindCommand(command);
  if (global.help) {
    // Help on the command named after it, or the overview.
    PrintHelp(run != nullptr ? command : "");
    return kExitOk;
  }
  if (global.version) {
    std::printf("%s\n", VersionLine().c_str());
    return kExitOk;
  }
  if (!named) {
    UsageError("no command given: qvxhost inspect|split|join|bench (see qvxhost --help)");
  }
  if (run == nullptr) {
    if (AsksForHelp(rest)) {
      PrintHelp("");
      return kExitOk;
    }
    UsageError("unknown command '" + command + "' (commands: inspect, split, join, bench)");
  }
  return run(rest);
}

}  // namespace
}  // namespace qvxhost

int main(int argc, char** argv) {
  using namespace qvxhost;
  InstallCrashGuard();
  UseBinaryStdio();
  BufferStdout();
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

// qvxhost inspect: loads a plug-in as the host does and prints what it
// registered, then whether every record held up.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "tools/qvxhost/commands.h"
#include "tools/qvxhost/help_text.h"
#include "tools/qvxhost/host_options.h"
#include "tools/qvxhost/registration_checks.h"
#include "tools/qvxhost/tool_error.h"
#include "tools/qvxhost/version_resource.h"

namespace qvxhost {
namespace {

// The word with every bit set marks a standard accessor, while zero means there is none. Both must
// be told apart from a real address before one is printed.
constexpr std::uintptr_t kStandardAccessor = ~static_cast<std::uintptr_t>(0);

// The buffer holds "0x", two digits for each byte and the terminator: 19 characters for a 64-bit
// word, 11 for a 32-bit one. The cast gives the value the width that %llx expects in either build.
std::string Hex(std::uintptr_t value) {
  char text[2 + 2 * sizeof value + 1];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Callers rule out kStandardAccessor first; here it would be printed as an address.
std::string AccessorText(std::uintptr_t word) {
  if (word == 0) return "none";
  return "a function at " + Hex(word);
}

// The short form needs both words to be standard. With a standard reader and a zero writer the
// text is "read accessor: standard, write accessor: none".
std::string AccessorsText(const sim::RegisteredProperty& p) {
  if (p.readAccessor == kStandardAccessor && p.writeAccessor == kStandardAccessor) {
    return "standard accessors";
  }
  return "read accessor: " +
         (p.readAccessor == kStandardAccessor ? std::string("standard")
                                              : AccessorText(p.readAccessor)) +
         ", write accessor: " +
         (p.writeAccessor == kStandardAccessor ? std::string("standard")
                                               : AccessorText(p.writeAccessor));
}

// The destructor is matched to the methods by address, and the first match gives the name if
// several methods share one function.
std::string DestructorText(const sim::RegisteredClass& c) {
  if (c.destructor == nullptr) return "none";
  for (const sim::RegisteredMethod& m : c.methods) {
    if (m.function == c.destructor) return "the function of method " + m.declaration.name;
  }
  return "a function of its own";
}

void PrintClass(const sim::RegisteredClass& c) {
  std::printf("\nclass %s\n", c.name.c_str());
  std::printf("  record version: %llu\n", static_cast<unsigned long long>(c.version));
  std::printf("  data size: %llu bytes\n", static_cast<unsigned long long>(c.dataSize));
  // methodRecordSize names the record by its 32-bit size (12 or 16).
  std::printf("  method records: %s\n", MethodRecordText(c.methodRecordSize / 4).c_str());
  std::printf("  methods (%zu):\n", c.methods.size());
  for (const sim::RegisteredMethod& m : c.methods) {
    std::printf("    %s\n", m.declarationText.c_str());
  }
  std::printf("  properties (%zu):\n", c.properties.size());
  for (const sim::RegisteredProperty& p : c.properties) {
    std::printf("    %s as %s at offset %llu, %s\n", p.name.c_str(), p.typeName.c_str(),
                static_cast<unsigned long long>(p.fieldOffset), AccessorsText(p).c_str());
  }
  std::printf("  destructor: %s\n", DestructorText(c).c_str());
}

// Every registration in the order the plug-in made it.
void PrintRegistrations(const sim::Host& host) {
  std::set<std::string> classesShown;
  // Index into globalMethods(), which is walked in step with the registrations. It moves only for
  // a readable function: for A, an unreadable record and B, the list holds A and B, and B is still
  // found at index 1.
  std::size_t nextGlobal = 0;
  bool functionsStarted = false;
  for (const sim::Registration& r : host.registrations()) {
    if (r.kind == sim::Registration::Kind::kClass) {
      const sim::RegisteredClass* c = host.FindClass(r.name);
      // The null test comes first, so a class that FindClass does not know is not marked as shown.
      // It takes the else branch, as a repeated name does.
      if (c != nullptr && classesShown.insert(r.name).second) {
        PrintClass(*c);
      } else {
        std::printf("\nclass %s registered again (see the checks)\n", r.name.c_str());
      }
      // A class ends the current run of functions, so the next function starts with a blank line
      // again, while functions in a row stay together.
      functionsStarted = false;
      continue;
    }
    if (!functionsStarted) std::printf("\n");
    functionsStarted = true;
    // Only readable records become global methods, in registration order.
    if (r.name == "(unreadable)" || nextGlobal >= host.globalMethods().size()) {
      std::printf("function (an unreadable record, see the checks)\n");
    } else {
      std::printf("function %s\n", host.globalMethods()[nextGlobal++].declarationText.c_str());
    }
  }
}

// Each offered name that was asked for is listed once, however often it was asked for. The counts
// serve only to find the remainder: with 5 asks in total and 4 for offered names, the text ends in
// "1 time(s) a name the host does not offer".
void PrintAsks(sim::Host& host) {
  std::string asked;
  int known = 0;
  for (const char* name : sim::kEntryNames) {
    const int count = host.AskCount(name);
    if (count == 0) continue;
    known += count;
    asked += (asked.empty() ? "" : ", ") + std::string(name);
  }
  const int unknown = host.TotalAsks() - known;
  if (unknown > 0) {
    asked += (asked.empty() ? "" : ", and ") + std::to_string(unknown) +
             " time(s) a name the host does not offer";
  }
  std::printf("\nentries asked for during the entry: %s\n", asked.empty() ? "none" : asked.c_str());
}

}  // namespace

// Returns only for --help or a clean result; every other outcome leaves as a ToolError. The
// command line is checked in full before the plug-in is loaded, so a usage error never runs
// plug-in code.
int RunInspect(const Words& words) {
  std::vector<KnownOption> known = SharedHostOptions();
  known.push_back({"help", false, 'h'});
  const Arguments arguments("inspect", words, known);
  if (arguments.Has("help")) {
    PrintHelp("inspect");
    return kExitOk;
  }
  if (arguments.positionals().size() > 1) {
    UsageError("inspect takes one plug-in file, not " +
               std::to_string(arguments.positionals().size()) + " (see qvxhost inspect --help)");
  }
  if (arguments.Has("plugin") && !arguments.positionals().empty()) {
    UsageError("give the plug-in either as the argument or with --plugin, not both");
  }
  const std::string file = arguments.positionals().empty() ? "" : arguments.positionals()[0];
  LoadOptions options = LoadOptionsFrom(arguments, file);
  // The description is taken before options is moved into the plug-in, since the moved-from host
  // settings could no longer be relied on.
  const std::string hostText = HostDescription(options.host);
  LoadedPlugin plugin(std::move(options));
  sim::Host& host = plugin.host();

  std::printf("plug-in: %s\n", plugin.file().c_str());
  const std::string resource = VersionResourceOf(plugin.file());
  // The text is empty on systems other than Windows, and the line is then left out.
  if (!resource.empty()) std::printf("version resource: %s\n", resource.c_str());
  std::printf("host: %s\n", hostText.c_str());
  std::string versions;
  // Each registered version is shown, repeats included, so two calls with 9 print "9, 9".
  for (const std::int32_t v : host.pluginVersions()) {
    versions += (versions.empty() ? "" : ", ") + std::to_string(v);
  }
  std::printf("interface version: %s\n", versions.empty() ? "none registered" : versions.c_str());
  PrintRegistrations(host);
  PrintAsks(host);

  std::vector<std::string> problems = RegistrationProblems(host);
  // The balance check adds every breach the simulator saw while reading
  // the records, and any string the entry left referenced.
  const std::string breaches = host.Finish();
  // Splits the breaches at line ends, one problem for each. "a\nb" and "a\nb\n" both give two
  // entries, because a final line end leaves start at the size and the loop stops. An empty text
  // adds nothing.
  std::size_t start = 0;
  while (start < breaches.size()) {
    std::size_t end = breaches.find('\n', start);
    if (end == std::string::npos) end = breaches.size();
    problems.push_back(breaches.substr(start, end - start));
    start = end + 1;
  }
  if (problems.empty()) {
    std::printf("checks: passed\n");
    return kExitOk;
  }
  std::printf("checks: %zu problem(s)\n", problems.size());
  for (const std::string& p : problems) std::printf("  - %s\n", p.c_str());
  // The list has to leave the stdout buffer before the exception goes up, so that it is out ahead
  // of the closing message that refers to it.
  std::fflush(stdout);
  // PluginError throws with exit code 4 and never returns, which is why no return follows.
  PluginError(plugin.file() + " is malformed: " + std::to_string(problems.size()) +
              " problem(s), listed above");
}

}  // namespace qvxhost

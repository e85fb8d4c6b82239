// qvxhost join: the plug-in's own join functions, run through the host
// simulator on a list of items, print the joined text.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/qvxhost/commands.h"
#include "tools/qvxhost/crash_guard.h"
#include "tools/qvxhost/help_text.h"
#include "tools/qvxhost/host_options.h"
#include "tools/qvxhost/item_output.h"
#include "tools/qvxhost/text_command_options.h"
#include "tools/qvxhost/text_input.h"
#include "tools/qvxhost/tool_error.h"

namespace qvxhost {
namespace {

constexpr const char* kJoin = "StringArrayJoinQVX(stringArray() as string) as string";
constexpr const char* kJoinWithDelimiter =
    "StringArrayJoinWithDelimiterQVX(stringArray() as string, delimiter as string) as string";

}  // namespace

// Options and items are read before the plug-in is loaded, so a usage error comes up before any of
// its code runs. The items then become elements, the elements a host array, and --delimiter picks
// which of the two join functions gets it.
int RunJoin(const Words& words) {
  const Arguments arguments("join", words, TextCommandOptions());
  if (arguments.Has("help")) {
    PrintHelp("join");
    return kExitOk;
  }
  const auto& positionals = arguments.positionals();
  if (arguments.Has("file") && !positionals.empty()) {
    UsageError("give the items either as ITEM... or with --file, not both");
  }
  const std::optional<std::string> typedDelimiter = arguments.Value("delimiter");
  const std::int32_t encoding = EncodingOption(arguments);
  const OutputStyle style = OutputStyleFrom(arguments);

  Progress progress(!arguments.Has("quiet"));
  std::vector<std::string> items = positionals;
  // Without ITEM words the items are the lines of the input. `join ""` still has one positional,
  // so it joins a single nil element and reads no input.
  if (items.empty()) items = Lines(ReadInput(arguments.Value("file"), progress));

  LoadedPlugin plugin(LoadOptionsFrom(arguments));
  sim::Host& host = plugin.host();
  plugin.RequireMethod("function ", host.globalMethods(),
                       typedDelimiter ? kJoinWithDelimiter : kJoin);
  // Empty items are nil elements, as the host stores the empty text.
  std::vector<std::optional<std::string>> elements;
  elements.reserve(items.size());
  for (std::string& item : items) {
    elements.push_back(item.empty() ? std::nullopt : std::optional<std::string>(std::move(item)));
  }
  // Swapping with an empty temporary frees the buffer, which clear() would keep, before the host
  // array is built.
  std::vector<std::string>().swap(items);
  const sim::HostArr array = host.NewStringArray(elements, encoding);
  std::vector<std::optional<std::string>>().swap(elements);

  sim::Result joined;
  {
    progress.Step("joining", 0, Progress::Unit::kItems);
    if (typedDelimiter) {
      const std::string delimiter = UnescapeDelimiter(*typedDelimiter);
      // An empty delimiter is passed as a null string, like the empty items above. It still goes
      // to the delimiter function, since the choice rests on the option being given, not on its
      // text.
      const sim::HostStr hostDelimiter =
          delimiter.empty() ? nullptr : host.NewString(delimiter, encoding);
      Phase phase("running StringArrayJoinWithDelimiterQVX");
      joined = host.CallGlobal("StringArrayJoinWithDelimiterQVX",
                               {sim::Arg::Array(array), sim::Arg::String(hostDelimiter)});
    } else {
      Phase phase("running StringArrayJoinQVX");
      joined = host.CallGlobal("StringArrayJoinQVX", {sim::Arg::Array(array)});
    }
  }
  if (arguments.Has("count")) {
    WriteCount(style.json, "length", static_cast<std::int64_t>(joined.text.size()), stdout);
  } else {
    WriteJoined(style, joined, stdout);
  }
  {
    Phase phase("freeing the array");
    // The result is already written at this point, so a breach found here is reported after it and
    // the command still fails.
    plugin.FinishOrFail();
  }
  return kExitOk;
}

}  // namespace qvxhost

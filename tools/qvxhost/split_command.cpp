// qvxhost split: the plug-in's own SplitQVX class, run through the host
// simulator on a text, prints the items one per line.
#include <cstdio>
#include <optional>
#include <string>

#include "simulator/string_pruning.h"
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

// Dead item strings are freed this often: a split into millions of items
// would otherwise keep every one of them in the simulator's ledger. A prune
// visits only the strings that died since the last one, so a short interval
// costs little, and the few hundred slots and text blocks it gives back
// are still in a cache when the next items take them again.
constexpr std::int32_t kItemsBetweenPrunes = 1 << 8;
constexpr std::int32_t kItemsBetweenProgress = 1 << 12;

void RequireSplitClass(const LoadedPlugin& plugin) {
  const sim::RegisteredClass& c = plugin.RequireClass("SplitQVX");
  const std::string owner = "method SplitQVX.";
  plugin.RequireMethod(owner, c.methods, "Split(searchin as string) as boolean");
  plugin.RequireMethod(owner, c.methods,
                       "Split(searchin as string, searchfor as string) as boolean");
  plugin.RequireMethod(owner, c.methods, "Item(index as integer) as string");
  plugin.RequireIntegerProperty(c, "Count");
  plugin.RequireIntegerProperty(c, "Encoding");
}

}  // namespace

int RunSplit(const Words& words) {
  const Arguments arguments("split", words, TextCommandOptions());
  if (arguments.Has("help")) {
    PrintHelp("split");
    return kExitOk;
  }
  const auto& positionals = arguments.positionals();
  if (positionals.size() > 1) {
    UsageError("split takes one TEXT (quote it), not " + std::to_string(positionals.size()) +
               " (see qvxhost split --help)");
  }
  if (arguments.Has("file") && !positionals.empty()) {
    UsageError("give the text either as TEXT or with --file, not both");
  }
  const std::optional<std::string> typedDelimiter = arguments.Value("delimiter");
  const std::optional<std::string> delimiter =
      typedDelimiter ? std::optional<std::string>(UnescapeDelimiter(*typedDelimiter))
                     : std::nullopt;
  const std::int32_t encoding = EncodingOption(arguments);
  const OutputStyle style = OutputStyleFrom(arguments);

  Progress progress(!arguments.Has("quiet"));
  // TEXT is the text itself, except "-", which stands for stdin (--file is
  // not given then: see above).
  const bool typedText = !positionals.empty() && positionals[0] != kStdinName;
  std::string text = typedText ? positionals[0] : ReadInput(arguments.Value("file"), progress);

  LoadedPlugin plugin(LoadOptionsFrom(arguments));
  RequireSplitClass(plugin);
  sim::Host& host = plugin.host();
  sim::Object& split = host.New("SplitQVX");
  // The host passes the empty text as nil, and so does qvxhost: an empty
  // delimiter is the nil delimiter, which splits into single bytes.
  const sim::HostStr hostText = text.empty() ? nullptr : host.NewString(text, encoding);
  std::string().swap(text);  // the host string has its own copy
  std::vector<sim::Arg> args = {sim::Arg::String(hostText)};
  if (delimiter) {
    args.push_back(
        sim::Arg::String(delimiter->empty() ? nullptr : host.NewString(*delimiter, encoding)));
  }

  sim::Result splitResult;
  {
    Phase phase(delimiter ? "running SplitQVX.Split(searchin, searchfor)"
                          : "running SplitQVX.Split(searchin)");
    progress.Step("splitting", 0, Progress::Unit::kItems);
    splitResult = split.Call("Split", args);
  }
  if (!splitResult.boolean) {
    PluginError("SplitQVX.Split returned false: the plug-in could not get the memory it needs");
  }
  const std::int32_t count = split.GetInteger("Count");
  if (arguments.Has("count")) {
    WriteCount(style.json, "count", count, stdout);
  } else {
    ItemWriter writer(style, stdout);
    writer.Begin(count, split.GetInteger("Encoding"));
    Phase phase("running SplitQVX.Item");
    progress.Step("writing items", static_cast<std::uint64_t>(count), Progress::Unit::kItems);
    // One result for every item: its text's memory is reused.
    const std::string itemName = "Item";
    sim::Result item;
    for (std::int32_t i = 1; i <= count; ++i) {
      const sim::Arg index[] = {sim::Arg::Integer(i)};
      split.CallInto(itemName, index, item);
      writer.Item(item);
      if (i % kItemsBetweenProgress == 0) {
        progress.Advance(static_cast<std::uint64_t>(i));
        writer.Flush();
        if (std::ferror(stdout)) break;  // nobody reads the rest; main says so
      }
      if (i % kItemsBetweenPrunes == 0) sim::ForgetDeadStrings();
    }
    writer.End();
  }
  {
    Phase phase("destroying the SplitQVX instance");
    plugin.FinishOrFail();
  }
  return kExitOk;
}

}  // namespace qvxhost

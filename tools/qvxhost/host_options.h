// The options every command that loads the plug-in shares: which plug-in,
// which host version it meets, and how long its loading may take.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/qvxhost/arguments.h"
#include "tools/qvxhost/loaded_plugin.h"

namespace qvxhost {

// --plugin FILE, --host-version V, --timeout S.
std::vector<KnownOption> SharedHostOptions();

// The load options those give; `pluginFile` overrides --plugin (inspect
// takes the plug-in as its argument).
LoadOptions LoadOptionsFrom(const Arguments& arguments, const std::string& pluginFile = "");

// How the chosen host reads class method tables, e.g. "version 5.8: reads
// 12-byte method records (3 words)" (24-byte in a 64-bit build).
std::string HostDescription(const sim::Options& host);

// A method record of `words` words in this build, e.g. "16-byte (4 words)".
std::string MethodRecordText(std::size_t words);

}  // namespace qvxhost

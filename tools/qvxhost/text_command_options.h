// The options split and join share, and what they mean to both.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/qvxhost/arguments.h"
#include "tools/qvxhost/item_output.h"

namespace qvxhost {

// The host options, what to print (--count, --json, --show-encoding),
// --quiet, --help, and the input (--delimiter, --file, --encoding).
std::vector<KnownOption> TextCommandOptions();

// --encoding, or UTF-8 without it.
std::int32_t EncodingOption(const Arguments& arguments);

// --json and --show-encoding.
OutputStyle OutputStyleFrom(const Arguments& arguments);

}  // namespace qvxhost

// The options split and join share, and what they mean to both.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/qvxhost/arguments.h"
#include "tools/qvxhost/item_output.h"

namespace qvxhost {

// The host options, what to print (--count/-c, --json, --base64,
// --show-encoding), --quiet/-q, --help/-h, and the input (--delimiter/-d,
// --file/-f, --encoding).
std::vector<KnownOption> TextCommandOptions();

// --encoding, or UTF-8 without it.
std::int32_t EncodingOption(const Arguments& arguments);

// --json, --show-encoding and --base64.
OutputStyle OutputStyleFrom(const Arguments& arguments);

}  // namespace qvxhost

// The yardstick for qvxhost bench: the obvious split a C programmer writes
// with memchr, with the plug-in's occurrence rules (left to right, never
// overlapping, the search restarts right after each match).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qvxhost {

// Entry 0 is 0, then the offset of every occurrence of `delimiter`, then the
// text length: item i (1-based) lies between entries i-1 (plus the
// delimiter's length, past the first) and i. A text no longer than the
// delimiter is one item, as in the plug-in.
std::vector<std::int32_t> ReferenceBoundaries(std::string_view text, std::string_view delimiter);

}  // namespace qvxhost

// The yardstick qvxhost bench times the plug-in against: the obvious split a
// C programmer writes with memchr, with the plug-in's occurrence rules (left
// to right, never overlapping, the search restarts right after each match).
// It is a rival to time, not the judge: what both find is checked against
// the reference model (test_support/split_model.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qvxhost {

// The boundary table as model::Boundaries defines it: 0, the offset of every
// occurrence of `delimiter`, then the text length.
std::vector<std::int32_t> MemchrBoundaries(std::string_view text, std::string_view delimiter);

}  // namespace qvxhost

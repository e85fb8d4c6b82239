// The reference model of the plug-in: the bounded search, the split's
// boundaries, the items after the host's writes, and the joins, written as
// plainly as possible. Every test, the benchmark, qvxhost and the demo check
// the plug-in against it. Nothing here is fast or clever on purpose. (The
// fuzzers keep a second model of their own, written apart from this one.)
//
// Examples of the split, item by item (nil is the host's empty text):
//   "a,b,c" by ","  -> "a", "b", "c"
//   ",a," by ","    -> nil, "a", nil
//   "aaaa" by "aa"  -> nil, nil, nil      (occurrences never overlap)
//   "," by ","      -> ","                (a text no longer than the
//   "ab" by "abc"   -> "ab"                delimiter is one item)
//   "abc" by ""     -> "abc"              (an empty, non-nil delimiter
//                                          finds nothing)
//   "abc" by nil    -> "a", "b", "c"      (one item per byte, no table)
//   nil by ","      -> no item
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model {

using Text = std::optional<std::string>;  // nullopt: nil, the host's empty text
using Items = std::vector<Text>;

// FindBytes: the first occurrence of the pattern starting at or after
// `start` and ending inside the window [start, start + windowLength) and
// the text; -1 when there is none, -2 for invalid arguments (an empty
// pattern, an empty or negative window, a start outside the text). A zero
// `windowLength` means up to the text's end; a zero `textLength` means the
// text ends with the window.
std::int32_t Find(const char* text, std::int32_t textLength, std::int32_t start,
                  std::int32_t windowLength, const char* pattern, std::int32_t patternLength);

// The occurrences of `pattern` (not empty) that start in [start,
// lastCandidate], left to right, each search restarting right after the
// previous occurrence: they never overlap.
std::vector<std::int32_t> Occurrences(std::string_view text, std::string_view pattern,
                                      std::int64_t start, std::int64_t lastCandidate);

// The split's boundary table: 0, then every occurrence of `delimiter`, then
// the text's length. Item i (1-based) lies between entries i-1 (plus the
// delimiter's length, past the first) and i. A text no longer than the
// delimiter, and an empty delimiter, give {0, length}: one item.
std::vector<std::int32_t> Boundaries(std::string_view text, std::string_view delimiter);

// Where item `index` (1-based) of a table split lies in its text; a length
// of 0 is nil. An index outside the table, or a boundary that the text no
// longer reaches (`textLength`), gives the nil item too.
struct ItemSpan {
  std::int64_t start = 0;
  std::int64_t length = 0;
};
ItemSpan SpanOf(const std::vector<std::int32_t>& boundaries, std::size_t delimiterLength,
                std::int64_t textLength, std::int32_t index);

// Item `index` of `text` split by its `boundaries`, as bytes ("" for nil).
std::string_view ItemBytes(std::string_view text, const std::vector<std::int32_t>& boundaries,
                           std::size_t delimiterLength, std::int32_t index);

// What a split leaves behind: the boundary table (empty when the split
// builds none: a nil text or a nil delimiter) and the item count.
struct SplitState {
  std::vector<std::int32_t> boundaries;
  std::int32_t count = 0;
};

SplitState Split(const Text& text, const Text& delimiter);

// Item `index` as the plug-in gives it after `split`, when the host has
// since set the text, the delimiter and Count to what is passed here.
Text Item(const SplitState& split, const Text& text, const Text& delimiter, std::int32_t count,
          std::int32_t index);

// Every item of a split that the host left alone.
Items AllItems(const Text& text, const Text& delimiter);

// The join: nil when the elements hold no byte at all, else the elements
// with the delimiter (nil: nothing) between them.
Text Join(const std::vector<Text>& elements, const Text& delimiter);

// The join's encoding: the last non-nil element's; 0 when every one is nil.
template <typename Encodings>
std::int32_t JoinEncoding(const std::vector<Text>& elements, const Encodings& encodings) {
  std::int32_t encoding = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i]) encoding = encodings[i];
  }
  return encoding;
}

}  // namespace model

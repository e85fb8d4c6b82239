/*
 * Finds delimiters by plain comparison, keeps them as a boundary table and cuts items out of the
 * text on demand. Split fills the table through Boundaries and Occurrences; Item and ItemBytes
 * turn two neighbouring entries into a span through SpanOf. Nothing is kept between calls:
 * SplitState carries the result, and Item takes text, delimiter and count afresh, so they may
 * differ from those that were split. Find and Join stand apart from that path.
 */
#include "test_support/split_model.h"

#include <algorithm>
#include <climits>

namespace model {

std::int32_t Find(const char* text, std::int32_t textLength, std::int32_t start,
                  std::int32_t windowLength, const char* pattern, std::int32_t patternLength) {
  const std::int64_t window = windowLength == 0 ? textLength : windowLength;
  // With a zero `textLength`, start 5 and window 10 give length 15. When both lengths are zero the
  // window stays 0, which the next line rejects.
  const std::int64_t length = textLength == 0 ? std::int64_t{start} + window : textLength;
  if (patternLength <= 0 || window <= 0 || start < 0 || start >= length) return -2;
  const std::int64_t end = std::min(std::int64_t{start} + window, length);
  // An offset past INT32_MAX cannot be returned: no candidate lies there.
  const std::int64_t lastCandidate = std::min<std::int64_t>(end - patternLength, INT32_MAX);
  // A pattern longer than the window puts the last candidate before `start`, so the loop is
  // skipped and the result is -1.
  for (std::int64_t p = start; p <= lastCandidate; ++p) {
    std::int32_t i = 0;
    while (i < patternLength && text[p + i] == pattern[i]) ++i;
    if (i == patternLength) return static_cast<std::int32_t>(p);
  }
  return -1;
}

std::vector<std::int32_t> Occurrences(std::string_view text, std::string_view pattern,
                                      std::int64_t start, std::int64_t lastCandidate) {
  std::vector<std::int32_t> found;
  for (std::int64_t p = start; p <= lastCandidate;) {
    if (text.substr(static_cast<std::size_t>(p), pattern.size()) == pattern) {
      found.push_back(static_cast<std::int32_t>(p));
      // Jumping over the whole match keeps occurrences apart: "aa" in "aaaa" is found at 0 and 2,
      // not at 1. An empty pattern would leave `p` in place and the loop would not end.
      p += static_cast<std::int64_t>(pattern.size());
    } else {
      ++p;
    }
  }
  return found;
}

std::vector<std::int32_t> Boundaries(std::string_view text, std::string_view delimiter) {
  const auto n = static_cast<std::int64_t>(text.size());
  const auto m = static_cast<std::int64_t>(delimiter.size());
  std::vector<std::int32_t> boundaries = {0};
  if (m > 0 && n > m) {
    const std::vector<std::int32_t> found = Occurrences(text, delimiter, 0, n - m);
    boundaries.insert(boundaries.end(), found.begin(), found.end());
  }
  boundaries.push_back(static_cast<std::int32_t>(n));
  return boundaries;
}

ItemSpan SpanOf(const std::vector<std::int32_t>& boundaries, std::size_t delimiterLength,
                std::int64_t textLength, std::int32_t index) {
  if (index < 1 || static_cast<std::size_t>(index) >= boundaries.size()) return {};
  std::int64_t start = boundaries[static_cast<std::size_t>(index - 1)];
  const std::int64_t end = boundaries[static_cast<std::size_t>(index)];
  // For "a,b,c" the table is {0, 1, 3, 5}: item 2 starts at 1 + 1 = 2 and ends at 3. Entry 0 is no
  // delimiter, so item 1 skips nothing.
  if (index > 1) start += static_cast<std::int64_t>(delimiterLength);
  // A delimiter made longer since the split can push `start` past `end`; that gives nil, not a
  // negative length.
  if (end > textLength || start >= end) return {};
  return {start, end - start};
}

std::string_view ItemBytes(std::string_view text, const std::vector<std::int32_t>& boundaries,
                           std::size_t delimiterLength, std::int32_t index) {
  const ItemSpan span =
      SpanOf(boundaries, delimiterLength, static_cast<std::int64_t>(text.size()), index);
  return text.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.length));
}

SplitState Split(const Text& text, const Text& delimiter) {
  SplitState s;
  if (!delimiter) {
    s.count = text ? static_cast<std::int32_t>(text->size()) : 0;
    return s;
  }
  if (!text) return s;
  s.boundaries = Boundaries(*text, *delimiter);
  s.count = static_cast<std::int32_t>(s.boundaries.size() - 1);
  return s;
}

Text Item(const SplitState& split, const Text& text, const Text& delimiter, std::int32_t count,
          std::int32_t index) {
  if (index < 1 || index > count || !text) return std::nullopt;
  const auto n = static_cast<std::int64_t>(text->size());
  // The delimiter passed now decides, not the one split at: when it is nil, item i is byte i even
  // if a table exists.
  if (!delimiter) {
    if (index > n) return std::nullopt;
    return text->substr(static_cast<std::size_t>(index - 1), 1);
  }
  // Past the split's own items the table holds zeros: nil. So does a split
  // that built no table.
  if (index > split.count) return std::nullopt;
  const ItemSpan span = SpanOf(split.boundaries, delimiter->size(), n, index);
  if (span.length == 0) return std::nullopt;
  return text->substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.length));
}

Items AllItems(const Text& text, const Text& delimiter) {
  const SplitState s = Split(text, delimiter);
  Items items;
  for (std::int32_t i = 1; i <= s.count; ++i) items.push_back(Item(s, text, delimiter, s.count, i));
  return items;
}

Text Join(const std::vector<Text>& elements, const Text& delimiter) {
  std::size_t total = 0;
  for (const Text& e : elements) total += e ? e->size() : 0;
  // Decided before any delimiter is added: two empty elements joined by "," give nil, not ",".
  if (total == 0) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0 && delimiter) joined += *delimiter;
    if (elements[i]) joined += *elements[i];
  }
  return joined;
}

}  // namespace model

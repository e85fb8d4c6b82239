// The fuzzers' oracle: the search, split, item and join rules restated with
// plain loops over bytes (and memchr to find a first byte), independent of
// the plug-in's code and of the tests' model. Obvious rather than fast.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace oracle {

using Text = std::optional<std::string>;  // nullopt: nil

inline bool MatchesAt(const char* text, std::int64_t at, const char* pattern, std::int64_t m) {
  for (std::int64_t k = 0; k < m; ++k) {
    if (text[at + k] != pattern[k]) return false;
  }
  return true;
}

// FindBytes as documented: the window arithmetic, then the leftmost match
// lying wholly inside the window; -1 none, -2 invalid arguments.
inline std::int32_t Find(const char* text, std::int32_t textLength, std::int32_t start,
                         std::int32_t windowLength, const char* pattern,
                         std::int32_t patternLength) {
  std::int64_t window = windowLength == 0 ? textLength : windowLength;
  std::int64_t length = textLength == 0 ? std::int64_t{start} + window : textLength;
  if (patternLength <= 0 || window <= 0 || start < 0 || start >= length) return -2;
  std::int64_t end = std::int64_t{start} + window;
  if (end > length) end = length;
  for (std::int64_t at = start; at + patternLength <= end; ++at) {
    if (MatchesAt(text, at, pattern, patternLength)) return static_cast<std::int32_t>(at);
  }
  return -1;
}

// Every non-overlapping occurrence whose first byte lies in
// [start, lastCandidate], left to right, appended to `found`.
inline void AppendOccurrences(const char* text, std::int64_t start, std::int64_t lastCandidate,
                              const char* pattern, std::int64_t m,
                              std::vector<std::int64_t>& found) {
  for (std::int64_t at = start; at <= lastCandidate;) {
    // Only a position holding the pattern's first byte can match: the C
    // library finds the next one (a byte loop here, checked by ASan byte
    // by byte, was most of the oracle's time).
    const void* next =
        std::memchr(text + at, pattern[0], static_cast<std::size_t>(lastCandidate - at + 1));
    if (next == nullptr) break;
    at = static_cast<const char*>(next) - text;
    if (MatchesAt(text, at, pattern, m)) {
      found.push_back(at);
      at += m;
    } else {
      ++at;
    }
  }
}

inline std::vector<std::int64_t> Occurrences(const char* text, std::int64_t start,
                                             std::int64_t lastCandidate, const char* pattern,
                                             std::int64_t m) {
  std::vector<std::int64_t> found;
  AppendOccurrences(text, start, lastCandidate, pattern, m, found);
  return found;
}

// What one SplitQVX instance holds, as the host sees it.
struct Instance {
  Text text;       // SearchInString now
  Text delimiter;  // SearchForString now
  std::int32_t count = 0;
  std::int32_t encoding = 0;
  // From the last split: the table (0, each occurrence, the text length),
  // empty when the split built none.
  std::vector<std::int64_t> table;

  void Split(const Text& newText, const Text& newDelimiter, std::int32_t newEncoding) {
    text = newText;
    delimiter = newDelimiter;
    encoding = newText ? newEncoding : 0;
    table.clear();
    const std::int64_t n = newText ? static_cast<std::int64_t>(newText->size()) : 0;
    if (!newDelimiter) {
      count = static_cast<std::int32_t>(n);
      return;
    }
    if (!newText) {
      count = 0;
      return;
    }
    const auto m = static_cast<std::int64_t>(newDelimiter->size());
    // At most n / m occurrences, plus the two ends: one allocation.
    table.reserve(static_cast<std::size_t>(m > 0 ? n / m : 0) + 2);
    table.push_back(0);
    // A text not longer than the delimiter, or an empty delimiter: one item.
    if (n > m && m > 0)
      AppendOccurrences(newText->data(), 0, n - m, newDelimiter->data(), m, table);
    table.push_back(n);
    count = static_cast<std::int32_t>(table.size() - 1);
  }

  void Clear() {
    text.reset();
    delimiter.reset();
    count = 0;
    table.clear();
  }

  // Item `index`: nil outside 1..Count, for a nil text, and for an empty
  // item; bytes always from the text held now.
  Text Item(std::int32_t index) const {
    if (index < 1 || index > count || !text) return std::nullopt;
    const auto n = static_cast<std::int64_t>(text->size());
    if (!delimiter) {
      if (index > n) return std::nullopt;
      return std::string(1, (*text)[static_cast<std::size_t>(index - 1)]);
    }
    // Past the split's own entries the table holds zeros: always nil.
    if (static_cast<std::size_t>(index) >= table.size()) return std::nullopt;
    std::int64_t from = table[static_cast<std::size_t>(index) - 1];
    const std::int64_t to = table[static_cast<std::size_t>(index)];
    if (index > 1) from += static_cast<std::int64_t>(delimiter->size());
    if (from < 0 || to > n || from >= to) return std::nullopt;
    return text->substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  }
};

// A join: nil when no element holds a byte, else the elements with the
// delimiter between each two.
inline Text Join(const std::vector<Text>& elements, const Text& delimiter) {
  bool anyByte = false;
  for (const Text& e : elements) anyByte = anyByte || (e && !e->empty());
  if (!anyByte) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i != 0 && delimiter) out += *delimiter;
    if (elements[i]) out += *elements[i];
  }
  return out;
}

}  // namespace oracle

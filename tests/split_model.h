// The split, item and join rules written as plainly as possible: the
// oracle that the allocation, stress and large-input tests check the
// plug-in against. Nothing here is fast or clever on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model {

using Text = std::optional<std::string>;  // nullopt: nil, the host's empty text
using Items = std::vector<Text>;

// What a split leaves behind: the boundary table (entry 0 is 0, then each
// delimiter occurrence, then the text length; empty when the split builds
// none), whether items are single bytes, and the item count.
struct SplitState {
  std::vector<std::int64_t> boundaries;
  bool perByte = false;
  std::int32_t count = 0;
};

inline SplitState Split(const Text& text, const Text& delimiter) {
  SplitState s;
  const std::int64_t n = text ? static_cast<std::int64_t>(text->size()) : 0;
  if (!delimiter) {
    s.perByte = true;
    s.count = static_cast<std::int32_t>(n);
    return s;
  }
  if (!text) return s;
  const std::size_t m = delimiter->size();
  s.boundaries.push_back(0);
  if (static_cast<std::size_t>(n) > m && m > 0) {
    for (std::size_t at = text->find(*delimiter); at != std::string::npos;
         at = text->find(*delimiter, at + m)) {
      s.boundaries.push_back(static_cast<std::int64_t>(at));
    }
  }
  s.boundaries.push_back(n);
  s.count = static_cast<std::int32_t>(s.boundaries.size() - 1);
  return s;
}

// Item `index` as the plug-in must give it after `split`, when the host has
// since set the text, the delimiter and Count to what is passed here.
inline Text Item(const SplitState& split, const Text& text, const Text& delimiter,
                 std::int32_t count, std::int32_t index) {
  if (index < 1 || index > count || !text) return std::nullopt;
  const auto n = static_cast<std::int64_t>(text->size());
  if (!delimiter) {
    if (index > n) return std::nullopt;
    return text->substr(static_cast<std::size_t>(index - 1), 1);
  }
  // Past the split's own items the table holds zeros: nil.
  if (split.boundaries.empty() || index > split.count) return std::nullopt;
  std::int64_t start = split.boundaries[static_cast<std::size_t>(index - 1)];
  const std::int64_t end = split.boundaries[static_cast<std::size_t>(index)];
  if (index > 1) start += static_cast<std::int64_t>(delimiter->size());
  if (start < 0 || end > n || start >= end) return std::nullopt;
  return text->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Every item of a split that the host left alone.
inline Items AllItems(const Text& text, const Text& delimiter) {
  const SplitState s = Split(text, delimiter);
  Items items;
  for (std::int32_t i = 1; i <= s.count; ++i) items.push_back(Item(s, text, delimiter, s.count, i));
  return items;
}

// The join: nil when the elements hold no byte at all, else the elements
// with the delimiter between them.
inline Text Join(const std::vector<Text>& elements, const Text& delimiter) {
  std::size_t total = 0;
  for (const Text& e : elements) total += e ? e->size() : 0;
  if (total == 0) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0 && delimiter) joined += *delimiter;
    if (elements[i]) joined += *elements[i];
  }
  return joined;
}

// The join's encoding: the last non-nil element's.
template <typename Encodings>
std::int32_t JoinEncoding(const std::vector<Text>& elements, const Encodings& encodings) {
  std::int32_t encoding = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i]) encoding = encodings[i];
  }
  return encoding;
}

}  // namespace model

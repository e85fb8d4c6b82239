/*
 * Finds the delimiter by letting memchr jump to its first byte and memcmp compare the rest. For
 * "a,,b" and "," the table is 0, 1, 2, 4.
 */
#include "tools/qvxhost/memchr_split.h"

#include <cstring>

namespace qvxhost {

std::vector<std::int32_t> MemchrBoundaries(std::string_view text, std::string_view delimiter) {
  std::vector<std::int32_t> boundaries = {0};
  const std::size_t n = text.size();
  const std::size_t m = delimiter.size();
  if (m > 0 && n > m) {
    const char* const begin = text.data();
    // Stopping here keeps the memcmp below inside the text.
    const char* const lastStart = begin + (n - m);  // the last place a match can begin
    const char first = delimiter[0];
    const char* p = begin;
    while (p <= lastStart) {
      const auto* hit = static_cast<const char*>(
          std::memchr(p, first, static_cast<std::size_t>(lastStart - p) + 1));
      if (hit == nullptr) break;
      if (std::memcmp(hit + 1, delimiter.data() + 1, m - 1) == 0) {
        boundaries.push_back(static_cast<std::int32_t>(hit - begin));
        // Skipping the whole match keeps matches from overlapping: "aaaa" with "aa" matches at 0
        // and 2, not at 1.
        p = hit + m;
      } else {
        p = hit + 1;
      }
    }
  }
  boundaries.push_back(static_cast<std::int32_t>(n));
  return boundaries;
}

}  // namespace qvxhost

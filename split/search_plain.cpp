// The portable scan: the C library's memchr finds each candidate's first
// byte, memcmp compares the rest.
#include <cstring>

#include "split/search_paths.h"

namespace qvx {

std::int32_t ScanPlain(const char* text, std::int64_t start, std::int64_t lastCandidate,
                       const char* pattern, std::int32_t patternLength, std::int32_t* out,
                       std::int32_t capacity, std::int64_t* resume) {
  const auto first = static_cast<unsigned char>(pattern[0]);
  const std::size_t rest = static_cast<std::size_t>(patternLength) - 1;
  std::int32_t stored = 0;
  std::int64_t p = start;
  while (p <= lastCandidate) {
    // The length counts candidate starts only, so a first byte past lastCandidate is never a hit.
    const void* hit =
        std::memchr(text + p, first, static_cast<std::size_t>(lastCandidate - p + 1));
    if (!hit) break;
    p = static_cast<const char*>(hit) - text;
    // For a one-byte pattern rest is 0 and memcmp returns 0, so each hit is an occurrence.
    if (std::memcmp(text + p + 1, pattern + 1, rest) != 0) {
      // Only one byte on, since a match may start inside the failed one: "aab" in "aaab" fails at
      // 0, matches at 1.
      ++p;
      continue;
    }
    out[stored++] = static_cast<std::int32_t>(p);
    // Skipping the whole match prevents overlaps: "aa" in "aaaa" gives 0 and 2.
    p += patternLength;
    if (stored == capacity) {
      *resume = p;
      return stored;
    }
  }
  *resume = lastCandidate + 1;
  return stored;
}

}  // namespace qvx

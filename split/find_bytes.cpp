// The bounded byte search: memchr finds each candidate's first byte, then
// memcmp compares the rest. Results equal a byte-by-byte scan of every
// candidate offset in order.
#include "split/find_bytes.h"

#include <algorithm>
#include <cstring>

std::int32_t FindBytes(const char* text, std::int32_t textLength, std::int32_t start,
                       std::int32_t windowLength, const char* pattern,
                       std::int32_t patternLength) {
  // 64-bit arithmetic: start + window length may pass the 32-bit range.
  std::int64_t window = windowLength;
  std::int64_t length = textLength;
  if (window == 0) window = length;
  if (length == 0) length = std::int64_t{start} + window;
  if (patternLength <= 0 || window <= 0 || start < 0 || start >= length) {
    return kFindBytesInvalid;
  }
  const std::int64_t end = std::min(std::int64_t{start} + window, length);
  const std::int64_t lastCandidate = end - patternLength;

  const auto first = static_cast<unsigned char>(pattern[0]);
  const std::size_t rest = static_cast<std::size_t>(patternLength) - 1;
  for (std::int64_t p = start; p <= lastCandidate; ++p) {
    const void* hit = std::memchr(text + p, first, static_cast<std::size_t>(lastCandidate - p + 1));
    if (!hit) break;
    p = static_cast<const char*>(hit) - text;
    if (std::memcmp(text + p + 1, pattern + 1, rest) == 0) return static_cast<std::int32_t>(p);
  }
  return kFindBytesNotFound;
}

// FindBytes: the window arithmetic, then the active scan for one
// occurrence.
#include "split/find_bytes.h"

#include <algorithm>
#include <climits>

#include "split/search_paths.h"

namespace qvx {

std::int32_t FindBytes(const char* text, std::int32_t textLength, std::int32_t start,
                       std::int32_t windowLength, const char* pattern, std::int32_t patternLength) {
  // 64-bit arithmetic: start + window length may pass the 32-bit range.
  std::int64_t window = windowLength;
  std::int64_t length = textLength;
  if (window == 0) window = length;
  if (length == 0) length = std::int64_t{start} + window;
  if (patternLength <= 0 || window <= 0 || start < 0 || start >= length) {
    return kFindBytesInvalid;
  }
  const std::int64_t end = std::min(std::int64_t{start} + window, length);
  // A text length of 0 lets the window end past INT32_MAX; a match starting
  // there has no offset to return, so candidates stop at the last offset
  // the result can hold.
  const std::int64_t lastCandidate = std::min<std::int64_t>(end - patternLength, INT32_MAX);
  if (start > lastCandidate) return kFindBytesNotFound;
  std::int32_t offset = 0;
  std::int64_t resume = 0;
  const std::int32_t found =
      ActiveScan()(text, start, lastCandidate, pattern, patternLength, &offset, 1, &resume);
  return found ? offset : kFindBytesNotFound;
}

}  // namespace qvx

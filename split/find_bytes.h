// FindBytes: the first occurrence of a byte pattern inside a window of a
// text. Plain bytes and counts; knows nothing of the host.
#pragma once

#include <cstdint>

namespace qvx {

// Returns the offset, counted from `text`, of the leftmost match of the
// `patternLength` bytes at `pattern` that lies wholly inside the window, -1
// when there is none, and -2 when the arguments are invalid.
//
// A window length of 0 means "to the end of the text"; then a text length of
// 0 means "start + window length". The arguments are invalid when the pattern
// or the window length is 0 or less, or start is negative or not less than
// the text length. The window ends at min(start + windowLength, textLength),
// formed without overflow.
//
// Examples: FindBytes("hello world", 11, 0, 0, "o", 1) == 4;
//           FindBytes("abcabc", 6, 1, 5, "abc", 3) == 3;
//           FindBytes("abcabc", 6, 1, 3, "abc", 3) == -1 (window ends at 4);
//           FindBytes("abcde", 0, 0, 5, "c", 1) == 2.
// Never reads a byte outside the window or the text; no allocation.
std::int32_t FindBytes(const char* text, std::int32_t textLength, std::int32_t start,
                       std::int32_t windowLength, const char* pattern, std::int32_t patternLength);

inline constexpr std::int32_t kFindBytesNotFound = -1;
inline constexpr std::int32_t kFindBytesInvalid = -2;

}  // namespace qvx

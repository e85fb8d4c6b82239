// The join functions: measure every element, allocate one zero-filled
// buffer of exactly the needed size, copy, build one host string.
#include "join/string_array_join.h"

#include <cstring>

#include "memory/zero_filled_alloc.h"

namespace qvx {

namespace {

// A result must fit the host's signed 32-bit length.
constexpr std::int64_t kLongestResult = INT32_MAX;

// Joins elements 0..last of `array` with `delimiter` (nil: nothing
// between them). `total` is their measured length. Nil when the result
// would not fit a host string, the buffer cannot be had, or an element grew
// since it was measured (its bytes would no longer fit the buffer).
HostString JoinRange(HostStringArray array, HostString delimiter, std::int64_t total,
                     std::int32_t last) {
  const std::int64_t m = HostStringLength(delimiter);
  const char* delimiterBytes = HostStringBytes(delimiter);
  const std::int64_t count = std::int64_t{last} + 1;
  // The delimiter follows every element in the buffer; the last one is not
  // part of the result.
  if (total > kLongestResult || total + (count - 1) * m > kLongestResult) return nullptr;
  const std::int64_t bufferBytes = total + count * m;
  if (static_cast<std::uint64_t>(bufferBytes) > SIZE_MAX) return nullptr;
  auto* buffer = static_cast<char*>(ZeroFilledAlloc(static_cast<std::size_t>(bufferBytes)));
  if (!buffer) return nullptr;

  // The result takes the encoding of the last element that is not nil. That
  // element stays held until a later one replaces it, so its encoding is
  // asked for once, at the end, not once per element.
  HostString lastElement = nullptr;
  std::int64_t copied = 0;   // element bytes so far
  std::int64_t written = 0;  // element and delimiter bytes so far
  for (std::int64_t index = 0; index <= last; ++index) {
    const HostString element =
        RuntimeDirectReadStringArray(array, static_cast<std::int32_t>(index));
    if (element) {
      const std::int32_t length = HostStringLength(element);
      if (copied + length > total) {
        REALUnlockString(element);
        if (lastElement) REALUnlockString(lastElement);
        ZeroFilledFree(buffer);
        return nullptr;
      }
      if (length > 0) std::memcpy(buffer + written, HostStringBytes(element), length);
      copied += length;
      written += length;
      if (lastElement) REALUnlockString(lastElement);
      lastElement = element;
    }
    if (m > 0) {
      std::memcpy(buffer + written, delimiterBytes, static_cast<std::size_t>(m));
      written += m;
    }
  }
  const EncodingValue encoding = lastElement ? REALGetStringEncoding(lastElement) : 0;
  if (lastElement) REALUnlockString(lastElement);
  // An element that shrank since it was measured gives a shorter result.
  const auto resultLength = static_cast<std::int32_t>(written - m);
  const HostString result = BuildEncodedString(buffer, resultLength, encoding);
  ZeroFilledFree(buffer);
  return result;
}

// The sum of the byte lengths of elements 0..last, in 64 bits so that no
// total can wrap; stops early once it passes `limit`.
std::int64_t SumElementLengths(HostStringArray array, std::int32_t last, std::int64_t limit) {
  std::int64_t total = 0;
  for (std::int64_t index = 0; index <= last && total <= limit; ++index) {
    const HostString element =
        RuntimeDirectReadStringArray(array, static_cast<std::int32_t>(index));
    if (!element) continue;
    total += HostStringLength(element);
    REALUnlockString(element);
  }
  return total;
}
// The shared start of both joins: nil array, measured total of 0.
bool MeasureArray(HostStringArray array, std::int32_t& last, std::int64_t& total) {
  if (!array) return false;
  last = RuntimeUBound(array);
  total = SumElementLengths(array, last, kLongestResult);
  return total != 0;
}

}  // namespace

// The elements joined with `delimiter` between them (nil: nothing between
// them); nil when every element is empty.
HostString HOST_CALL StringArrayJoinWithDelimiterQVX(HostStringArray array, HostString delimiter) {
  std::int32_t last = 0;
  std::int64_t total = 0;
  if (!MeasureArray(array, last, total)) return nullptr;
  return JoinRange(array, delimiter, total, last);
}

// The elements joined with single spaces; with nothing between them when
// the host cannot build the space.
HostString HOST_CALL StringArrayJoinQVX(HostStringArray array) {
  std::int32_t last = 0;
  std::int64_t total = 0;
  if (!MeasureArray(array, last, total)) return nullptr;
  const HostString space = BuildEncodedString(" ", 1, kEncodingASCII);
  const HostString result = JoinRange(array, space, total, last);
  if (space) REALUnlockString(space);
  return result;
}

constinit const MethodRecord joinMethodTable[] = {
    {.function = StringArrayJoinQVX,
     .declaration = "StringArrayJoinQVX(stringArray() as string) as string"},
    {.function = StringArrayJoinWithDelimiterQVX,
     .declaration =
         "StringArrayJoinWithDelimiterQVX(stringArray() as string, delimiter as string) as string"},
};

}  // namespace qvx

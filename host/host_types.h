// The host's own data as this library sees it: strings, string arrays,
// object references and encoding numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/plugin_abi.h"

namespace qvx {

// The host's string record. The library reads two words and never writes
// any: `storage` (word 1), whose text begins one byte after it, and `length`
// (word 3), the text length in bytes. The other words are the host's own.
// On 64-bit hosts every word is pointer-sized; the length is still a signed
// 32-bit value, kept in the low half of its word.
struct HostStringRecord {
  std::uintptr_t hostWord0;
  const char* storage;
  std::uintptr_t hostWord2;
  std::intptr_t length;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostStringRecord) == 16);
static_assert(offsetof(HostStringRecord, storage) == 4);
static_assert(offsetof(HostStringRecord, length) == 12);
#endif

// A reference to a host string; nil is a valid reference to the empty text.
using HostString = const HostStringRecord*;

// Opaque references to a host string array and to an object of a
// registered class.
struct HostStringArrayRecord;
using HostStringArray = HostStringArrayRecord*;
using HostInstance = unsigned char*;

// The host's boolean: one byte, 1 or 0.
using HostBoolean = bool;
static_assert(sizeof(HostBoolean) == 1);

// The host's text-encoding number.
using EncodingValue = std::int32_t;
inline constexpr EncodingValue kEncodingASCII = 0x0600;

// The text of a host string: its bytes (nil for nil) and a length that is
// never negative. A malformed record counts as the empty text: a negative
// length, and a record without storage (whose "bytes" would be address 1),
// so no caller ever forms a negative size or reads through nil.
inline const char* HostStringBytes(HostString s) {
  return s && s->storage ? s->storage + 1 : nullptr;
}
inline std::int32_t HostStringLength(HostString s) {
  if (!s || !s->storage) return 0;
  const auto length = static_cast<std::int32_t>(s->length);
  return length > 0 ? length : 0;
}

}  // namespace qvx

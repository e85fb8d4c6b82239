// Host encoding numbers and the names qvxhost shows and accepts for them.
#pragma once

#include <cstdint>
#include <string>

namespace qvxhost {

inline constexpr std::int32_t kEncodingUTF8 = 0x08000100;
inline constexpr std::int32_t kEncodingASCII = 0x0600;

// "UTF-8", "US-ASCII", or the number in hex ("0x00000201").
std::string EncodingName(std::int32_t encoding);

// --encoding: utf-8 (or utf8), ascii (or us-ascii), or a number (decimal, or
// hex with 0x); a usage error for anything else.
std::int32_t ParseEncoding(const std::string& text);

}  // namespace qvxhost

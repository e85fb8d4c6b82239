/*
 * Converts between host encoding numbers and text: two encodings have names, and the others appear
 * as their 32-bit pattern in hex.
 */
#include "tools/qvxhost/encoding_names.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/qvxhost/tool_error.h"

namespace qvxhost {

std::string EncodingName(std::int32_t encoding) {
  if (encoding == kEncodingUTF8) return "UTF-8";
  if (encoding == kEncodingASCII) return "US-ASCII";
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(encoding));
  return text;
}

std::int32_t ParseEncoding(const std::string& text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "utf-8" || lower == "utf8") return kEncodingUTF8;
  if (lower == "ascii" || lower == "us-ascii") return kEncodingASCII;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose: 0x0600 and 1536 give the same encoding.
  const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the value, so the sign is refused separately.
  if (text.empty() || *end != '\0' || errno == ERANGE || number > 0xFFFFFFFFull || text[0] == '-') {
    UsageError("--encoding takes utf-8, ascii or a number such as 0x0600, not '" + text + "'");
  }
  // Keeps the bit pattern: 0xFFFFFFFF becomes -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
}

}  // namespace qvxhost

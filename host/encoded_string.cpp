// Building host strings that carry an encoding.
#include "host/host_binding.h"

namespace qvx {

HostString BuildEncodedString(const char* bytes, std::int32_t length, EncodingValue encoding) {
  // No bytes is the empty text, which the host spells nil: no call needed.
  if (!bytes || length <= 0) return nullptr;
  const HostString s = REALBuildString(bytes, length);
  if (!s) return nullptr;
  REALSetStringEncoding(s, encoding);
  return s;
}

}  // namespace qvx

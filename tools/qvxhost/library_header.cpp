/*
 * Reads the first 64 bytes of a file and sorts it by its leading magic: ELF, MZ, ar archive, text
 * or something else. The ELF and PE checks then compare the file's platform and word size with
 * those this tool was built for. Each check returns a sentence that goes straight into an error
 * message, and an empty string means that nothing speaks against loading.
 */
#include "tools/qvxhost/library_header.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/qvxhost/plugin_location.h"

namespace qvxhost {
namespace {

constexpr unsigned char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr int kElfClass32 = 1;
constexpr int kElfClass64 = 2;
constexpr std::uint16_t kPeMachineI386 = 0x014C;
constexpr std::uint16_t kPeMachineAmd64 = 0x8664;

// The top byte is widened before the shift, because 0x80 << 24 does not fit an int. The bytes 80
// 00 00 00 give 0x80, that is 128.
std::uint32_t Little32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string Bits(int bits) { return std::to_string(bits) + "-bit"; }

constexpr int kToolBits = sizeof(void*) * 8;

#if defined(_WIN32)
constexpr bool kToolIsWindows = true;
#else
constexpr bool kToolIsWindows = false;
#endif

std::string ElfVerdict(const unsigned char* header, std::size_t size) {
  if (kToolIsWindows) {
    return "it is a Linux library (ELF); this qvxhost is the Windows one: use the Linux qvxhost";
  }
  // The caller has matched the four magic bytes, but the class byte after them may be absent.
  if (size < 5) return "it is a truncated ELF file";
  const int bits = header[4] == kElfClass32 ? 32 : header[4] == kElfClass64 ? 64 : 0;
  if (bits == 0) return "it is an ELF file of unknown class";
  if (bits != kToolBits) {
    return "it is a " + Bits(bits) + " Linux library and this qvxhost is " + Bits(kToolBits) +
           ": use the qvxhost built for that target";
  }
  return "";
}

std::string PeVerdict(const unsigned char* header, std::size_t size, std::FILE* file) {
  if (!kToolIsWindows) {
    return "it is a Windows file (PE); run the Windows qvxhost.exe under wine to inspect it";
  }
  // The PE header's offset is at 0x3C; the machine field follows "PE\0\0".
  if (size < 0x40) return "it is a truncated Windows file";
  // The four bytes of this offset end at 0x40, exactly the size of the caller's buffer, so a
  // shorter read must not get here.
  const std::uint32_t peOffset = Little32(header + 0x3C);
  unsigned char pe[6];
  if (std::fseek(file, static_cast<long>(peOffset), SEEK_SET) != 0 ||
      std::fread(pe, 1, sizeof pe, file) != sizeof pe || std::memcmp(pe, "PE\0\0", 4) != 0) {
    return "it is an MS-DOS executable without a PE header";
  }
  // The machine field is little-endian: the bytes 64 86 give 0x8664, a 64-bit file.
  const std::uint16_t machine = static_cast<std::uint16_t>(pe[4] | (pe[5] << 8));
  const int bits = machine == kPeMachineI386 ? 32 : machine == kPeMachineAmd64 ? 64 : 0;
  if (bits == 0) return "it is a Windows file for another processor";
  if (bits != kToolBits) {
    return "it is a " + Bits(bits) + " Windows file and this qvxhost is " + Bits(kToolBits);
  }
  return "";
}

// Bytes from 0x80 up pass, so UTF-8 text counts as text, while one NUL or other control character
// is enough to say no.
bool LooksLikeText(const unsigned char* header, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = header[i];
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
  }
  return true;
}

}  // namespace

std::string WhyNotLoadable(const std::string& file) {
  std::FILE* stream = std::fopen(NativePath(file).c_str(), "rb");
  if (stream == nullptr) return "it cannot be opened for reading";
  unsigned char header[64];
  const std::size_t size = std::fread(header, 1, sizeof header, stream);
  std::string verdict;
  // The order matters: an archive's magic is itself plain text, so the text test has to come after
  // it. The stream stays open until the end because the PE check seeks in it.
  if (size == 0) {
    verdict = "it is empty";
  } else if (size >= 4 && std::memcmp(header, kElfMagic, 4) == 0) {
    verdict = ElfVerdict(header, size);
  } else if (size >= 2 && header[0] == 'M' && header[1] == 'Z') {
    verdict = PeVerdict(header, size, stream);
  } else if (size >= 8 && std::memcmp(header, "!<arch>\n", 8) == 0) {
    verdict = "it is a static library (an ar archive), not a shared library";
  } else if (LooksLikeText(header, size)) {
    verdict = "it is a text file, not a shared library";
  } else {
    verdict = "it is not a shared library (neither an ELF nor a PE file)";
  }
  std::fclose(stream);
  return verdict;
}

}  // namespace qvxhost

#include "tools/qvxhost/text_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/qvxhost/plugin_location.h"
#include "tools/qvxhost/tool_error.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace qvxhost {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint64_t kLongestHostString = 0x7FFFFFFF;

int DescriptorOf(std::FILE* file) {
#if defined(_WIN32)
  return _fileno(file);
#else
  return fileno(file);
#endif
}

std::string TooLong(const std::string& name) {
  return name + " is longer than a host string can be (2147483647 bytes)";
}

std::string ReadAll(std::FILE* file, const std::string& name, std::uint64_t expected,
                    Progress& progress) {
  std::string bytes;
  if (expected > 0) bytes.reserve(static_cast<std::size_t>(expected));
  progress.Step("reading", expected, Progress::Unit::kBytes);
  std::string chunk(kChunk, '\0');
  for (;;) {
    const std::size_t n = std::fread(&chunk[0], 1, chunk.size(), file);
    if (n > 0) {
      if (bytes.size() + n > kLongestHostString) InputError(TooLong(name));
      bytes.append(chunk, 0, n);
      progress.Advance(bytes.size());
    }
    if (n < chunk.size()) break;
  }
  if (std::ferror(file)) InputError("cannot read " + name + ": " + std::strerror(errno));
  return bytes;
}

}  // namespace

void UseBinaryStdio() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void BufferStdout() {
#if defined(_WIN32)
  // The Windows C library writes stdout through at every call, to a file
  // or a pipe too (and counts NUL as a terminal): one system call per item.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
#endif
}

std::string ReadInput(const std::optional<std::string>& file, Progress& progress) {
  if (!file || *file == kStdinName) return ReadAll(stdin, "stdin", 0, progress);
  const std::string native = NativePath(*file);
  // A folder opens on some systems and fails at the first read: said here.
  struct stat info;
  if (stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    InputError("input file " + *file + " is a folder");
  }
  std::FILE* stream = std::fopen(native.c_str(), "rb");
  if (stream == nullptr) {
    if (errno == ENOENT) InputError("input file not found: " + *file);
    InputError("cannot open " + *file + ": " + std::strerror(errno));
  }
  // A regular file's size is known ahead; anything else that reads (a
  // device, a pipe, a terminal) is read to its end.
  std::uint64_t size = 0;
  if (fstat(DescriptorOf(stream), &info) == 0 && S_ISREG(info.st_mode) &&
      std::fseek(stream, 0, SEEK_END) == 0) {
    const long end = std::ftell(stream);
    if (end > 0) size = static_cast<std::uint64_t>(end);
    std::rewind(stream);
  }
  if (size > kLongestHostString) {
    std::fclose(stream);
    InputError(TooLong(*file));
  }
  try {
    std::string bytes = ReadAll(stream, *file, size, progress);
    std::fclose(stream);
    return bytes;
  } catch (...) {
    std::fclose(stream);
    throw;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r' && end < text.size()) --end;
    lines.push_back(text.substr(start, end - start));
    start = next;
  }
  return lines;
}

}  // namespace qvxhost

#include "tools/qvxhost/version_resource.h"

#include <vector>

#include "tools/qvxhost/plugin_location.h"

#if defined(_WIN32)
#include "simulator/windows_headers.h"
#endif

namespace qvxhost {

#if defined(_WIN32)

namespace {

// A value of the U.S. English, Unicode block, the one the build writes.
std::string StringValue(const std::vector<char>& info, const char* name) {
  const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
  char* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
      value == nullptr || length == 0) {
    return "?";
  }
  return std::string(value, length - 1);  // the length counts the terminator
}

}  // namespace

std::string VersionResourceOf(const std::string& file) {
  const std::string native = NativePath(file);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(native.c_str(), &ignored);
  if (size == 0) return "none";
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(native.c_str(), 0, size, info.data())) return "none";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
      fixed == nullptr) {
    return "none";
  }
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionLS));
  // The numbers, then the product version string, which also names the
  // pre-release and the commit.
  return StringValue(info, "ProductName") + " " + version + " (" +
         StringValue(info, "OriginalFilename") + ", " + StringValue(info, "ProductVersion") +
         "): " + StringValue(info, "FileDescription");
}

#else

std::string VersionResourceOf(const std::string&) { return ""; }

#endif

}  // namespace qvxhost

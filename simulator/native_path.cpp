#include "simulator/native_path.h"

namespace sim {

std::string NativePath(const std::string& path) {
#if defined(_WIN32)
  if (path.empty() || path[0] != '/') return path;
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
#else
  return path;
#endif
}

}  // namespace sim

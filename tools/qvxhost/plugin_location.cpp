/*
 * Asks the operating system for the path of the running executable, cuts off the file name and
 * looks for the plug-in in the folder that is left. An empty string stands for failure at each
 * stage and is passed on to the caller.
 */
#include "tools/qvxhost/plugin_location.h"

#include <sys/stat.h>

#include <vector>

#if defined(_WIN32)
#include "simulator/windows_headers.h"
#else
#include <unistd.h>
#endif

namespace qvxhost {

const char* PluginFileName() {
#if defined(_WIN32)
  return "QVXSplitPlugin.dll";
#else
  return "QVXSplitPlugin.so";
#endif
}

std::string ToolDirectory() {
  std::string executable;
#if defined(_WIN32)
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    // A result as long as the buffer means the path was cut off, so the loop doubles the buffer
    // and asks again.
    if (n < buffer.size()) {
      executable.assign(buffer.data(), n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::size_t slash = executable.find_last_of("\\/");
#else
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink neither ends the text with a NUL nor reports a cut, so a completely filled buffer is
  // taken as a path that did not fit.
  if (n <= 0 || static_cast<std::size_t>(n) == buffer.size()) return "";
  executable.assign(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = executable.find_last_of('/');
#endif
  if (slash == std::string::npos) return "";
  return executable.substr(0, slash);
}

std::string DefaultPluginFile() {
  const std::string directory = ToolDirectory();
  if (!directory.empty()) {
#if defined(_WIN32)
    const std::string beside = directory + "\\" + PluginFileName();
#else
    const std::string beside = directory + "/" + PluginFileName();
#endif
    if (StateOf(beside) == FileState::kFile) return beside;
  }
  // Nowhere else: a copy of qvxhost whose plug-in was taken away must say
  // so, not quietly load some other build's.
  return "";
}

FileState StateOf(const std::string& file) {
  struct stat info;
  // Any failure of stat counts as missing, a folder that may not be searched included. stat
  // follows symbolic links, so a link to a library is a file here.
  if (stat(NativePath(file).c_str(), &info) != 0) return FileState::kMissing;
  return S_ISREG(info.st_mode) ? FileState::kFile : FileState::kNotAFile;
}

}  // namespace qvxhost

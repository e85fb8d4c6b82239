// Loads the plug-in the way a host does: through the OS loader, resolving
// everything at load time, keeping its symbols to itself; and unloads it so
// the next Host gets a fresh copy with its static state reset.
#include <cstdlib>
#include <string>

#include "simulator/host_state.h"
#include "simulator/native_path.h"

#if defined(_WIN32)
#include "simulator/windows_headers.h"
#else
#include <dlfcn.h>
#endif

#ifndef QVX_PLUGIN_PATH
#define QVX_PLUGIN_PATH ""
#endif

namespace sim {
namespace detail {
std::string ChoosePluginPath(const Options& options) {
  if (!options.pluginPath.empty()) return options.pluginPath;
  if (const char* fromEnvironment = std::getenv("QVX_PLUGIN")) {
    if (*fromEnvironment != '\0') return fromEnvironment;
  }
  return QVX_PLUGIN_PATH;
}

bool LoadPlugin(const std::string& path, PluginLibrary& library, std::string& error) {
  if (path.empty()) {
    error = "no plug-in path (Options.pluginPath, QVX_PLUGIN and QVX_PLUGIN_PATH are all empty)";
    return false;
  }
#if defined(_WIN32)
  library.path = NativePath(path);
  HMODULE module = LoadLibraryA(library.path.c_str());
  if (module == nullptr) {
    error = "LoadLibrary(" + library.path + ") failed with error " +
            std::to_string(static_cast<unsigned long>(GetLastError()));
    return false;
  }
  library.handle = reinterpret_cast<void*>(module);
#else
  library.path = path;
  library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) {
    const char* why = dlerror();
    error = "dlopen(" + path + ") failed: " + (why ? why : "unknown error");
    return false;
  }
#endif
  return true;
}

void* PluginSymbol(const PluginLibrary& library, const char* name) {
  if (library.handle == nullptr) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library.handle), name));
#else
  return dlsym(library.handle, name);
#endif
}

void UnloadPlugin(PluginLibrary& library) {
  if (library.handle == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(library.handle));
#else
  dlclose(library.handle);
#endif
  library.handle = nullptr;
}

}  // namespace detail
}  // namespace sim

#include "simulator/process_environment.h"

#include <cstdlib>

#if defined(_WIN32)
#include "simulator/windows_headers.h"
#else
#include <dlfcn.h>
#endif

namespace sim {

bool StillLoaded(const std::string& file) {
#if defined(_WIN32)
  return GetModuleHandleA(file.c_str()) != nullptr;
#else
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}

void SetSearchPathVariable(const std::string& value) {
#if defined(_WIN32)
  _putenv_s("QVX_SEARCH_PATH", value.c_str());
#else
  if (value.empty()) {
    unsetenv("QVX_SEARCH_PATH");
  } else {
    setenv("QVX_SEARCH_PATH", value.c_str(), 1);
  }
#endif
}

}  // namespace sim

// The host process as the plug-in sees it from outside its calls: which
// libraries the OS loader holds, and the environment the plug-in reads.
#pragma once

#include <string>

namespace sim {

// Whether the OS loader still has the library file `file` mapped (the path
// as it was handed to the loader).
bool StillLoaded(const std::string& file);

// Sets QVX_SEARCH_PATH, which the plug-in reads once per load, to `value`;
// an empty value removes it. On Windows the plug-in reads it with the C
// runtime's getenv, which sees what _putenv_s sets.
void SetSearchPathVariable(const std::string& value);

}  // namespace sim

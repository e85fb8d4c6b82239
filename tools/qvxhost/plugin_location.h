// Where files are: the running tool and the plug-in it uses by default.
// File names go through sim::NativePath before any file function sees them.
#pragma once

#include <string>

#include "simulator/native_path.h"

namespace qvxhost {

using sim::NativePath;

// The file name of the plug-in on this platform: QVXSplitPlugin.dll or .so.
const char* PluginFileName();

// The folder the running executable lives in; empty when it cannot be told.
std::string ToolDirectory();

// The plug-in qvxhost uses without --plugin: the one beside the tool, and
// no other; empty when there is none.
std::string DefaultPluginFile();

enum class FileState { kMissing, kNotAFile, kFile };
FileState StateOf(const std::string& file);

}  // namespace qvxhost

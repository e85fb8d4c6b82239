// Where files are: the running tool, the plug-in it uses by default, and
// paths as the platform's file functions want them.
#pragma once

#include <string>

namespace qvxhost {

// The file name of the plug-in on this platform: QVXSplitPlugin.dll or .so.
const char* PluginFileName();

// The folder the running executable lives in; empty when it cannot be told.
std::string ToolDirectory();

// The plug-in qvxhost uses without --plugin: the one beside the tool, else
// the one the build produced (QVX_PLUGIN_PATH); empty when neither exists.
std::string DefaultPluginPath();

// On Windows a Unix absolute path (as a shell under wine passes it) becomes
// the same file on drive Z:, as wine maps the Unix root; elsewhere unchanged.
std::string NativePath(const std::string& path);

enum class FileState { kMissing, kNotAFile, kFile };
FileState StateOf(const std::string& path);

}  // namespace qvxhost

// The --help texts of qvxhost and its commands.
#pragma once

#include <string>

namespace qvxhost {

// Prints the help of `command` ("" for qvxhost itself) on stdout; false,
// printing nothing, when there is no such command.
bool PrintHelp(const std::string& command);

// "qvxhost 1.0.0 (QVXSplitPlugin 1.0.0, win32)".
std::string VersionLine();

}  // namespace qvxhost

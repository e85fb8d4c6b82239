// The Windows version resource of a file, as Explorer shows it: what
// inspect prints to confirm the DLL carries its version.
#pragma once

#include <string>

namespace qvxhost {

// "QVXSplitPlugin 1.0.0.0 (QVXSplitPlugin.dll): <description>", "none" when
// the file has no version resource, and "" where there are no version
// resources at all (everywhere but Windows).
std::string VersionResourceOf(const std::string& file);

}  // namespace qvxhost

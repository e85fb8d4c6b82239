// Paths as the platform's file functions want them.
#pragma once

#include <string>

namespace sim {

// On Windows a Unix absolute path (as the build or a shell under wine hands
// it over) becomes the same file on drive Z:, where wine maps the Unix root;
// elsewhere the path is returned unchanged.
std::string NativePath(const std::string& path);

}  // namespace sim

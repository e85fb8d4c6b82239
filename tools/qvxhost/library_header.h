// A first look at a file before the OS loader gets it: is it a shared
// library at all, and one this qvxhost can load? The loader's own messages
// for a text file or a library of the other word size are obscure.
#pragma once

#include <string>

namespace qvxhost {

// Empty when the file looks loadable here; otherwise why it is not, e.g.
// "it is a text file, not a shared library" or "it is a 32-bit Linux
// library and this qvxhost is 64-bit".
std::string WhyNotLoadable(const std::string& file);

}  // namespace qvxhost

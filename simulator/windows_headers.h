// <windows.h> the one way this project includes it, for Windows builds
// only: without the parts it never uses (fewer clashing names) and without
// the min and max macros, which break std::min, std::max and
// std::numeric_limits<T>::max().
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The host entries the library binds, each declared once.
//
// One line per entry: its exact name (which is also the wrapper's name),
// its result, its parameters, and the fallback the wrapper returns while
// the host lacks it. host_binding.h declares the wrappers from this list and
// host_binding.cpp defines their cache cells, bodies and reset from it, so a
// new entry is one line here and nothing else.
//
// X(name, result, fallback, parameters, arguments)
//
// "RegisterPluginVersion" is not here: REALPluginMain asks for it once,
// directly, and it has no cache cell.
#pragma once

#define QVX_HOST_ENTRIES(X)                                                               \
  X(PluginRegisterClass, void, , (ClassRecord * record), (record))                        \
  X(PluginRegisterMethod, void, , (const MethodRecord* record), (record))                 \
  X(REALBuildString, HostString, nullptr, (const char* bytes, std::int32_t length),       \
    (bytes, length))                                                                      \
  X(REALLockString, void, , (HostString s), (s))                                          \
  X(REALUnlockString, void, , (HostString s), (s))                                        \
  X(REALGetRBVersion, double, 0.0, (), ())                                                \
  X(RuntimeUBound, std::int32_t, 0, (HostStringArray array), (array))                     \
  X(REALGetStringEncoding, EncodingValue, 0, (HostString s), (s))                         \
  X(REALSetStringEncoding, void, , (HostString s, EncodingValue encoding), (s, encoding)) \
  X(RuntimeDirectReadStringArray, HostString, nullptr,                                    \
    (HostStringArray array, std::int32_t index), (array, index))

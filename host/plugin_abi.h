// The boundary between the host and this library, in one place.
//
// The host calls us through plain C function pointers: cdecl on 32-bit x86
// (the default for free functions there, spelled out so a compiler switch
// cannot change it) and the platform's C convention elsewhere. Everything the
// host calls carries HOST_CALL; everything it finds by name carries
// PLUGIN_EXPORT as well.
//
// Only `REALPluginMain` is visible from outside: Linux builds compile with
// -fvisibility=hidden, and a DLL exports only what is marked dllexport. The
// name stays undecorated because it is extern "C" and cdecl.
//
// Nothing may unwind across this boundary: the library is built with
// -fno-exceptions, and no code here can throw.
#pragma once

// The attribute is spelled __cdecl__: <windows.h> defines `cdecl` as a
// macro, which would turn the plain spelling into a different type (and a
// different mangled name) in files that include it.
#if defined(__i386__)
#define HOST_CALL __attribute__((__cdecl__))
#else
#define HOST_CALL
#endif

#if defined(_WIN32)
#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The host binding: everything the rest of the library knows of the host.
//
// The host types and registration records, one wrapper per host entry
// (named after the entry, bound on first use, with a fixed fallback when the
// host lacks it), the encoded-string helper, and the registration sequence
// run by `REALPluginMain`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_records.h"
#include "host/host_types.h"

// Maps a zero-terminated entry name to the host's entry, or nil.
using HostResolver = void*(HOST_CALL*)(const char* entryName);

// The wrappers. Each passes its arguments through unchanged; when the host
// lacks the entry it does nothing and returns the fallback named here.
// PluginRegisterClass first adapts the method table to the host's version.
void PluginRegisterClass(ClassRecord* record);     // nothing registered
void PluginRegisterMethod(const MethodRecord* record);  // nothing registered
HostString REALBuildString(const char* bytes, std::int32_t length);  // nil
void REALLockString(HostString s);                 // nothing
void REALUnlockString(HostString s);               // nothing
double REALGetRBVersion();                         // 0.0
std::int32_t RuntimeUBound(HostStringArray array);  // 0
EncodingValue REALGetStringEncoding(HostString s);  // 0
void REALSetStringEncoding(HostString s, EncodingValue encoding);  // nothing
HostString RuntimeDirectReadStringArray(HostStringArray array, std::int32_t index);  // nil

// Stores the resolver that every wrapper binds through and forgets every
// entry bound through the previous one.
void StoreHostResolver(HostResolver resolver);
// Asks the resolver directly, with no cache cell; nil without a resolver.
void* AskHostResolver(const char* entryName);

// A new host string holding a copy of `length` bytes, tagged with
// `encoding`, owned by the caller. Nil for no bytes (nil or length <= 0)
// and when the host cannot build it; the host is not called for no bytes.
HostString BuildEncodedString(const char* bytes, std::int32_t length, EncodingValue encoding);

// The 12-byte method records that hosts older than 5.9 read: a copy of
// words 0-2 of each of `count` records, from the general heap, never freed.
// Nil when the copy cannot be allocated.
LegacyMethodRecord* ConvertMethodTable(const MethodRecord* table, std::size_t count);

// Before "PluginRegisterClass": gives a host older than 5.9 a 12-byte copy
// of the record's method table (word 9; the count stays). False when the
// copy cannot be made: the class must then not be registered.
bool AdaptMethodTableToHost(ClassRecord* record);

// The registration sequence: the SplitQVX class, then the two join
// functions, first to last.
void RegisterSplitPlugin();

// The host binding: everything the rest of the library knows of the host.
//
// The host's types and registration records, the resolver cell, one
// wrapper per host entry (named after the entry, bound on first use, with a
// fixed fallback while the host lacks it), and encoded strings. This folder
// is the ground floor: it includes nothing else of the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_entries.h"
#include "host/host_records.h"
#include "host/host_types.h"

namespace qvx {

// Maps a zero-terminated entry name to the host's entry, or nil.
using HostResolver = void*(HOST_CALL*)(const char* entryName);

// The wrappers, one per line of QVX_HOST_ENTRIES. Each passes its arguments
// through unchanged; while the host lacks the entry it does nothing and
// returns the list's fallback (nil, 0, 0.0, or nothing).
#define QVX_DECLARE_WRAPPER(name, result, fallback, parameters, arguments) result name parameters;
QVX_HOST_ENTRIES(QVX_DECLARE_WRAPPER)
#undef QVX_DECLARE_WRAPPER

// Stores the resolver that every wrapper binds through and forgets every
// entry bound through the previous one.
void StoreHostResolver(HostResolver resolver);
// Asks the resolver directly, with no cache cell; nil without a resolver.
void* AskHostResolver(const char* entryName);

// A new host string holding a copy of `length` bytes, tagged with
// `encoding`, owned by the caller. Nil for no bytes (nil or length <= 0)
// and when the host cannot build it; the host is not called for no bytes.
HostString BuildEncodedString(const char* bytes, std::int32_t length, EncodingValue encoding);

}  // namespace qvx

// The resolver cell, one cache cell per host entry, and the wrappers.
//
// Each wrapper binds its entry on first use: it asks the resolver with the
// entry's exact name and keeps the answer. A nil answer is not remembered,
// so a later use asks again; meanwhile the wrapper returns its fallback.
#include <atomic>

#include "host/host_binding.h"

namespace {

constinit std::atomic<HostResolver> resolverCell{nullptr};

// One cache cell, named by the entry it binds. The cell is filled with one
// word store; two callers binding at once store the same address.
struct HostEntry {
  const char* name;
  std::atomic<void*> address;
};

// The cell and the name come from one token, so they cannot drift apart.
#define HOST_ENTRY(entryName) constinit HostEntry entryName##Entry{#entryName, nullptr}

HOST_ENTRY(PluginRegisterClass);
HOST_ENTRY(PluginRegisterMethod);
HOST_ENTRY(REALBuildString);
HOST_ENTRY(REALLockString);
HOST_ENTRY(REALUnlockString);
HOST_ENTRY(REALGetRBVersion);
HOST_ENTRY(RuntimeUBound);
HOST_ENTRY(REALGetStringEncoding);
HOST_ENTRY(REALSetStringEncoding);
HOST_ENTRY(RuntimeDirectReadStringArray);

#undef HOST_ENTRY

// Every cell, so a new resolver starts with none bound.
HostEntry* const allEntries[] = {
    &PluginRegisterClassEntry,   &PluginRegisterMethodEntry,          &REALBuildStringEntry,
    &REALLockStringEntry,        &REALUnlockStringEntry,              &REALGetRBVersionEntry,
    &RuntimeUBoundEntry,         &REALGetStringEncodingEntry,         &REALSetStringEncodingEntry,
    &RuntimeDirectReadStringArrayEntry,
};

// The entries' C signatures, as the host defines them.
using RegisterClassFunction = void(HOST_CALL*)(ClassRecord*);
using RegisterMethodFunction = void(HOST_CALL*)(const MethodRecord*);
using BuildStringFunction = HostString(HOST_CALL*)(const char*, std::int32_t);
using StringFunction = void(HOST_CALL*)(HostString);
using VersionFunction = double(HOST_CALL*)();
using UBoundFunction = std::int32_t(HOST_CALL*)(HostStringArray);
using GetEncodingFunction = EncodingValue(HOST_CALL*)(HostString);
using SetEncodingFunction = void(HOST_CALL*)(HostString, EncodingValue);
using ReadArrayFunction = HostString(HOST_CALL*)(HostStringArray, std::int32_t);

template <typename Function>
Function Bind(HostEntry& entry) {
  void* address = entry.address.load(std::memory_order_relaxed);
  if (!address) {
    address = AskHostResolver(entry.name);
    entry.address.store(address, std::memory_order_relaxed);
  }
  return reinterpret_cast<Function>(address);
}

}  // namespace

void StoreHostResolver(HostResolver resolver) {
  resolverCell.store(resolver, std::memory_order_relaxed);
  // Addresses from another resolver mean nothing to this one.
  for (HostEntry* entry : allEntries) entry->address.store(nullptr, std::memory_order_relaxed);
}

void* AskHostResolver(const char* entryName) {
  const HostResolver resolver = resolverCell.load(std::memory_order_relaxed);
  return resolver ? resolver(entryName) : nullptr;
}

void PluginRegisterClass(ClassRecord* record) {
  const auto f = Bind<RegisterClassFunction>(PluginRegisterClassEntry);
  if (!AdaptMethodTableToHost(record)) return;
  if (f) f(record);
}

void PluginRegisterMethod(const MethodRecord* record) {
  if (const auto f = Bind<RegisterMethodFunction>(PluginRegisterMethodEntry)) f(record);
}

HostString REALBuildString(const char* bytes, std::int32_t length) {
  const auto f = Bind<BuildStringFunction>(REALBuildStringEntry);
  return f ? f(bytes, length) : nullptr;
}

void REALLockString(HostString s) {
  if (const auto f = Bind<StringFunction>(REALLockStringEntry)) f(s);
}

void REALUnlockString(HostString s) {
  if (const auto f = Bind<StringFunction>(REALUnlockStringEntry)) f(s);
}

double REALGetRBVersion() {
  const auto f = Bind<VersionFunction>(REALGetRBVersionEntry);
  return f ? f() : 0.0;
}

std::int32_t RuntimeUBound(HostStringArray array) {
  const auto f = Bind<UBoundFunction>(RuntimeUBoundEntry);
  return f ? f(array) : 0;
}

EncodingValue REALGetStringEncoding(HostString s) {
  const auto f = Bind<GetEncodingFunction>(REALGetStringEncodingEntry);
  return f ? f(s) : 0;
}

void REALSetStringEncoding(HostString s, EncodingValue encoding) {
  if (const auto f = Bind<SetEncodingFunction>(REALSetStringEncodingEntry)) f(s, encoding);
}

HostString RuntimeDirectReadStringArray(HostStringArray array, std::int32_t index) {
  const auto f = Bind<ReadArrayFunction>(RuntimeDirectReadStringArrayEntry);
  return f ? f(array, index) : nullptr;
}

// The resolver and the eleven host entries.
//
// They are plain functions with exactly the C types the host contract
// gives (cdecl on 32-bit x86), because the plug-in calls them through its
// own function pointers. The resolver takes no context, so every entry finds
// the live Host through a process-wide pointer. Nothing may unwind into the
// plug-in, which is built without exceptions: a failure inside an entry
// aborts with a message instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "simulator/host_state.h"

namespace sim {

namespace detail {
namespace {

HostState* current = nullptr;

// The live Host for an entry; an entry called with no Host (say, from a
// static destructor after the Host went away) is a fault with nowhere to be
// recorded.
[[noreturn, gnu::noinline, gnu::cold]] void NoHost(const char* entry) {
  Fatal(std::string(entry) + " was called while no Host exists");
}
inline HostState& Live(const char* entry) {
  if (current == nullptr) [[unlikely]]
    NoHost(entry);
  return *current;
}

template <typename Body>
auto Guarded(const char* entry, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    Fatal(std::string(entry) + " failed inside the simulator: " + e.what());
  }
}

void SIM_CDECL RegisterPluginVersion(std::int32_t version) {
  Guarded("RegisterPluginVersion",
          [&] { Live("RegisterPluginVersion").pluginVersions.push_back(version); });
}

void SIM_CDECL PluginRegisterClass(void* record) {
  Guarded("PluginRegisterClass", [&] {
    ReadClassRecord(Live("PluginRegisterClass"), static_cast<std::uintptr_t*>(record));
  });
}

void SIM_CDECL PluginRegisterMethod(void* record) {
  Guarded("PluginRegisterMethod", [&] {
    ReadGlobalMethodRecord(Live("PluginRegisterMethod"),
                           static_cast<const std::uintptr_t*>(record));
  });
}

double SIM_CDECL REALGetRBVersion() {
  return Guarded("REALGetRBVersion", [&] { return Live("REALGetRBVersion").options.version; });
}

const StringRecord* SIM_CDECL REALBuildString(const char* bytes, std::int32_t length) {
  return Guarded("REALBuildString", [&]() -> const StringRecord* {
    HostState& host = Live("REALBuildString");
    const int call = host.buildCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (length < 0) {
      Violation(host, "REALBuildString was asked for " + std::to_string(length) + " bytes");
      return nullptr;
    }
    if (bytes == nullptr && length > 0) {
      Violation(host, "REALBuildString was given nil bytes with length " + std::to_string(length));
      return nullptr;
    }
    if (host.failingBuildCount.load(std::memory_order_acquire) > 0) {
      std::lock_guard<std::mutex> hold(host.failingMutex);
      if (host.failingBuildCalls.erase(call) > 0) {
        host.failingBuildCount.store(host.failingBuildCalls.size(), std::memory_order_release);
        return nullptr;
      }
    }
    host.builtStrings.fetch_add(1, std::memory_order_relaxed);
    return MakePlainString(host,
                           std::string_view(bytes ? bytes : "", static_cast<std::size_t>(length)),
                           0, Maker::kPlugin);
  });
}

void SIM_CDECL REALSetStringEncoding(const StringRecord* s, std::int32_t encoding) {
  Guarded("REALSetStringEncoding", [&] {
    HostState& host = Live("REALSetStringEncoding");
    if (s == nullptr) {
      Violation(host,
                "REALSetStringEncoding was given nil (the empty text has no encoding to set)");
      return;
    }
    host.strings.With(s, [&](StringEntry* entry) {
      if (entry == nullptr) {
        Violation(host,
                  "REALSetStringEncoding was given " + Describe(s) + ", which the host never made");
      } else if (entry->dead) {
        Violation(host, "REALSetStringEncoding was given dead " + Describe(s) + " " +
                            ShortenOriginal(*entry));
      } else {
        entry->encoding = encoding;
      }
    });
  });
}

std::int32_t SIM_CDECL REALGetStringEncoding(const StringRecord* s) {
  return Guarded("REALGetStringEncoding", [&]() -> std::int32_t {
    HostState& host = Live("REALGetStringEncoding");
    if (s == nullptr) return 0;
    return host.strings.With(s, [&](const StringEntry* entry) -> std::int32_t {
      if (entry == nullptr) {
        Violation(host,
                  "REALGetStringEncoding was given " + Describe(s) + ", which the host never made");
        return 0;
      }
      if (entry->dead) {
        Violation(host, "REALGetStringEncoding was given dead " + Describe(s) + " " +
                            ShortenOriginal(*entry));
      }
      return entry->encoding;
    });
  });
}

void SIM_CDECL REALLockString(const StringRecord* s) {
  Guarded("REALLockString", [&] {
    HostState& host = Live("REALLockString");
    if (s == nullptr) {
      host.strings.CountNil(StringLedger::Call::kLock);
      return;
    }
    host.strings.WithCounted(s, StringLedger::Call::kLock, [&](StringEntry* entry) {
      // The common case here, the checks and their messages out of line.
      if (entry != nullptr && !entry->dead) [[likely]] {
        ++entry->refs;
        return;
      }
      LockFound(host, s, entry, "REALLockString");
    });
  });
}

void SIM_CDECL REALUnlockString(const StringRecord* s) {
  Guarded("REALUnlockString", [&] {
    HostState& host = Live("REALUnlockString");
    if (s == nullptr) {
      host.strings.CountNil(StringLedger::Call::kUnlock);
      return;
    }
    host.strings.WithCounted(s, StringLedger::Call::kUnlock, [&](StringEntry* entry) {
      // A reference that is not the last: the common case, in line.
      if (entry != nullptr && !entry->dead && entry->refs > 1) [[likely]] {
        --entry->refs;
        return;
      }
      UnlockFound(host, s, entry, "REALUnlockString");
    });
  });
}

std::int32_t SIM_CDECL RuntimeUBound(ArrayRecord* array) {
  return Guarded("RuntimeUBound", [&] { return UBoundEntry(Live("RuntimeUBound"), array); });
}

const StringRecord* SIM_CDECL RuntimeDirectReadStringArray(ArrayRecord* array, std::int32_t index) {
  return Guarded("RuntimeDirectReadStringArray", [&] {
    return ReadArrayEntry(Live("RuntimeDirectReadStringArray"), array, index);
  });
}

void* EntryAddress(std::string_view name) {
  // Function-to-object pointer casts are conditionally supported; every
  // compiler this builds with supports them, and the resolver's type forces it.
  if (name == "RegisterPluginVersion") return reinterpret_cast<void*>(&RegisterPluginVersion);
  if (name == "PluginRegisterClass") return reinterpret_cast<void*>(&PluginRegisterClass);
  if (name == "PluginRegisterMethod") return reinterpret_cast<void*>(&PluginRegisterMethod);
  if (name == "REALGetRBVersion") return reinterpret_cast<void*>(&REALGetRBVersion);
  if (name == "REALBuildString") return reinterpret_cast<void*>(&REALBuildString);
  if (name == "REALSetStringEncoding") return reinterpret_cast<void*>(&REALSetStringEncoding);
  if (name == "REALGetStringEncoding") return reinterpret_cast<void*>(&REALGetStringEncoding);
  if (name == "REALLockString") return reinterpret_cast<void*>(&REALLockString);
  if (name == "REALUnlockString") return reinterpret_cast<void*>(&REALUnlockString);
  if (name == "RuntimeUBound") return reinterpret_cast<void*>(&RuntimeUBound);
  if (name == "RuntimeDirectReadStringArray") {
    return reinterpret_cast<void*>(&RuntimeDirectReadStringArray);
  }
  return nullptr;
}

void* SIM_CDECL ResolveForPlugin(const char* name) {
  return Guarded("the resolver", [&] { return ResolveEntry(Live("the resolver"), name); });
}

}  // namespace

HostState* CurrentHost() { return current; }
void SetCurrentHost(HostState* host) { current = host; }

void Violation(HostState& host, std::string what) {
  std::lock_guard<std::mutex> hold(host.violationsMutex);
  host.violations.push_back(std::move(what));
}

void Fatal(const std::string& what) {
  std::fprintf(stderr, "host simulator: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

Resolver ResolverFunction() { return &ResolveForPlugin; }

void* ResolveEntry(HostState& host, const char* name) {
  // Unknown names are counted too: a plug-in asking for an entry that does
  // not exist is worth seeing.
  const std::string_view key = name ? name : "(nil)";
  {
    std::lock_guard<std::mutex> hold(host.asksMutex);
    const auto known = host.asks.find(key);
    if (known != host.asks.end()) {
      ++known->second;
    } else {
      host.asks.emplace(key, 1);
    }
  }
  if (name == nullptr) return nullptr;
  if (host.options.missingEntries.count(key) > 0) return nullptr;
  return EntryAddress(key);
}

}  // namespace detail
}  // namespace sim

// The resolver cell, one cache cell per host entry, and the wrappers, all
// made from the one list in host_entries.h.
//
// Each wrapper binds its entry on first use: it asks the resolver with the
// entry's exact name and keeps the answer. A nil answer is not remembered,
// so a later use asks again; meanwhile the wrapper returns its fallback.
#include "host/host_binding.h"

#include <atomic>

namespace qvx {
namespace {

constinit std::atomic<HostResolver> resolverCell{nullptr};

// One cache cell, named by the entry it binds. The cell is filled with one
// word store; two callers binding at once store the same address.
struct HostEntry {
  const char* name;
  std::atomic<void*> address;
};

// The cells' places in `hostEntries`, one per entry of the list.
enum class EntryIndex : std::size_t {
#define QVX_ENTRY_INDEX(name, result, fallback, parameters, arguments) name,
  QVX_HOST_ENTRIES(QVX_ENTRY_INDEX)
#undef QVX_ENTRY_INDEX
};

// Every cell, with the name it binds: the name and the cell come from one
// token, so they cannot drift apart, and none can be left out of a reset.
constinit HostEntry hostEntries[] = {
#define QVX_ENTRY_CELL(name, result, fallback, parameters, arguments) {#name, nullptr},
    QVX_HOST_ENTRIES(QVX_ENTRY_CELL)
#undef QVX_ENTRY_CELL
};

template <typename Function>
Function Bind(EntryIndex index) {
  HostEntry& entry = hostEntries[static_cast<std::size_t>(index)];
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
  for (HostEntry& entry : hostEntries) entry.address.store(nullptr, std::memory_order_relaxed);
}

void* AskHostResolver(const char* entryName) {
  const HostResolver resolver = resolverCell.load(std::memory_order_relaxed);
  return resolver ? resolver(entryName) : nullptr;
}

// Each wrapper calls its entry through the C signature the host defines for
// it, or returns the fallback (`void()` for entries without a result).
#define QVX_DEFINE_WRAPPER(name, result, fallback, parameters, arguments) \
  result name parameters {                                                \
    using Function = result(HOST_CALL*) parameters;                       \
    const auto function = Bind<Function>(EntryIndex::name);               \
    if (!function) return result(fallback);                               \
    return function arguments;                                            \
  }
QVX_HOST_ENTRIES(QVX_DEFINE_WRAPPER)
#undef QVX_DEFINE_WRAPPER

}  // namespace qvx

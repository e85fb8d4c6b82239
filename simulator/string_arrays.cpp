// Host string arrays: opaque to the plug-in, which only asks for the upper
// bound and reads elements (each read hands it a reference of its own).
// An array holds one reference on each non-nil element; arrays die at
// FreeArray or Finish, releasing their elements.
//
// Every array lives in one registry under one lock (arraysLock), taken
// around each look-up and read but never around the read hook, which may
// change the array itself.
#include <mutex>
#include <string>

#include "simulator/host_state.h"

namespace sim {
namespace detail {

ArrayRecord* FindArray(HostState& host, HostArr array) {
  const auto it = host.arrays.find(array);
  return it == host.arrays.end() ? nullptr : it->second.get();
}

namespace {

// Releases the elements of a live array; the caller holds arraysLock.
void Free(HostState& host, ArrayRecord& array) {
  if (!array.alive) return;
  array.alive = false;
  for (HostStr element : array.elements) UnlockString(host, element, "the host (freeing an array)");
}

}  // namespace

void FreeArrays(HostState& host) {
  std::lock_guard<SpinLock> hold(host.arraysLock);
  for (auto& [address, array] : host.arrays) Free(host, *array);
}

namespace {

// The array an entry was given, or nil (with a violation) when it is not a
// live array of this host. The caller holds arraysLock.
ArrayRecord* CheckedArray(HostState& host, HostArr array, const char* entry) {
  if (array == nullptr) {
    Violation(host, std::string(entry) + " was given a nil array");
    return nullptr;
  }
  ArrayRecord* record = FindArray(host, array);
  if (record == nullptr) {
    Violation(host, std::string(entry) + " was given an array the host never made");
    return nullptr;
  }
  if (!record->alive) {
    Violation(host, std::string(entry) + " was given array #" + std::to_string(record->serial) +
                        " after it was freed");
    return nullptr;
  }
  return record;
}

}  // namespace

std::int32_t UBoundEntry(HostState& host, HostArr array) {
  std::lock_guard<SpinLock> hold(host.arraysLock);
  ArrayRecord* record = CheckedArray(host, array, "RuntimeUBound");
  if (record == nullptr) return -1;
  return static_cast<std::int32_t>(record->elements.size()) - 1;
}

HostStr ReadArrayEntry(HostState& host, HostArr array, std::int32_t index) {
  if (host.readHook) {
    {
      std::lock_guard<SpinLock> hold(host.arraysLock);
      if (CheckedArray(host, array, "RuntimeDirectReadStringArray") == nullptr) return nullptr;
    }
    // The hook may change the array (that is its point), so look again after.
    host.readHook(array, index);
  }
  std::lock_guard<SpinLock> hold(host.arraysLock);
  ArrayRecord* record = CheckedArray(host, array, "RuntimeDirectReadStringArray");
  if (record == nullptr) return nullptr;
  if (index < 0 || static_cast<std::size_t>(index) >= record->elements.size()) return nullptr;
  HostStr element = record->elements[static_cast<std::size_t>(index)];
  // The caller owns the reference it gets.
  LockString(host, element, "the host (reading an array element)");
  return element;
}

}  // namespace detail

HostArr Host::NewArray(const std::vector<HostStr>& elements) {
  auto array = std::make_unique<ArrayRecord>();
  array->elements.reserve(elements.size());
  for (HostStr element : elements) {
    detail::LockString(*state_, element, "NewArray");
    array->elements.push_back(element);
  }
  HostArr address = array.get();
  std::lock_guard<SpinLock> hold(state_->arraysLock);
  array->serial = state_->nextArraySerial++;
  state_->arrays.emplace(address, std::move(array));
  return address;
}

HostArr Host::NewStringArray(const std::vector<std::optional<std::string>>& elements,
                             std::int32_t encoding) {
  std::vector<HostStr> strings;
  strings.reserve(elements.size());
  for (const auto& element : elements) {
    strings.push_back(element ? detail::MakePlainString(*state_, *element, encoding, Maker::kArray)
                              : nullptr);
  }
  HostArr array = NewArray(strings);
  // The array took its own reference: it is now the strings' only owner.
  for (HostStr s : strings) detail::UnlockString(*state_, s, "NewStringArray");
  return array;
}

void Host::SetElement(HostArr array, std::int32_t index, HostStr element) {
  std::lock_guard<SpinLock> hold(state_->arraysLock);
  ArrayRecord* record = detail::FindArray(*state_, array);
  if (record == nullptr || !record->alive) detail::Fatal("SetElement: not a live array");
  if (index < 0 || static_cast<std::size_t>(index) >= record->elements.size()) {
    detail::Fatal("SetElement: index " + std::to_string(index) + " is out of range");
  }
  HostStr& slot = record->elements[static_cast<std::size_t>(index)];
  detail::LockString(*state_, element, "SetElement");
  detail::UnlockString(*state_, slot, "SetElement");
  slot = element;
}

void Host::FreeArray(HostArr array) {
  std::lock_guard<SpinLock> hold(state_->arraysLock);
  ArrayRecord* record = detail::FindArray(*state_, array);
  if (record == nullptr || !record->alive) detail::Fatal("FreeArray: not a live array");
  detail::Free(*state_, *record);
}

std::size_t Host::ForgetFreedArrays() {
  std::lock_guard<SpinLock> hold(state_->arraysLock);
  return std::erase_if(state_->arrays, [](const auto& a) { return !a.second->alive; });
}

void Host::SetReadHook(std::function<void(HostArr, std::int32_t index)> hook) {
  state_->readHook = std::move(hook);
}

}  // namespace sim

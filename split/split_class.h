// The SplitQVX class: splits a text at every occurrence of a delimiter (a
// one-byte space by default) and hands out the items by 1-based index in
// constant time, as new host strings carrying the text's encoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_binding.h"

namespace qvx {

// The per-instance block the host provides, zero-filled, at the
// HostInstance plus the class's instanceDataOffset.
struct SplitData {
  // Entry 0 is 0, then the delimiter offsets in order, then the text length;
  // nil when the last split built no table.
  std::int32_t* boundaries;
  HostString SearchInString;   // the text split, held locked
  HostString SearchForString;  // the delimiter, held locked
  const void* reserved;        // always nil
  std::int32_t Count;          // items from the last split
  EncodingValue Encoding;      // the text's encoding at split time
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SplitData) == 24);
static_assert(offsetof(SplitData, boundaries) == 0);
static_assert(offsetof(SplitData, SearchInString) == 4);
static_assert(offsetof(SplitData, SearchForString) == 8);
static_assert(offsetof(SplitData, reserved) == 12);
static_assert(offsetof(SplitData, Count) == 16);
static_assert(offsetof(SplitData, Encoding) == 20);
#endif

// The class record that the registration hands to the host. Not const: the
// host writes instanceDataOffset, and the registration points its method
// words at the table the host reads (this one, or its 3-word copy).
extern ClassRecord splitClassRecord;
// The class's five 4-word method records (a word is a pointer: 16 bytes a
// record in the 32-bit builds, 32 in the 64-bit one), in registration order.
extern const MethodRecord splitMethodTable[5];

// The methods, as the host calls them (documented in split_class.cpp).
HostBoolean HOST_CALL Split(HostInstance instance, HostString text);
HostBoolean HOST_CALL SplitWithDelimiter(HostInstance instance, HostString text,
                                         HostString delimiter);
HostString HOST_CALL Item(HostInstance instance, std::int32_t index);
void HOST_CALL Clear(HostInstance instance);
void HOST_CALL Close(HostInstance instance);

}  // namespace qvx

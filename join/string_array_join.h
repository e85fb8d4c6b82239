// The two global join functions: all elements of a host string array in
// one new string, with a given delimiter or a single space between them.
//
// Examples: ['a', 'b', 'c'] with ',' gives 'a,b,c'; ['a', '', 'b'] with ','
// gives 'a,,b'; ['', ''] with ',' gives nil (the empty text), not ','; a nil
// or empty array gives nil. The result carries the encoding of the last
// non-nil element; no bytes are converted.
#pragma once

#include <cstdint>

#include "host/host_binding.h"

namespace qvx {

// The two 4-word method records, in registration order.
extern const MethodRecord joinMethodTable[2];

HostString HOST_CALL StringArrayJoinQVX(HostStringArray array);
HostString HOST_CALL StringArrayJoinWithDelimiterQVX(HostStringArray array, HostString delimiter);

}  // namespace qvx

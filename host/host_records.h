// The registration records the host reads word by word. Field order is the
// host's; every word is pointer-sized (32 bits in the shipped build).
//
// The records are constant-initialized static data: loading the library must
// run none of its code, so every table is `constinit` and names functions
// through FunctionAddress, whose constructors are constexpr.
#pragma once

#include <cstdint>

#include "host/host_types.h"

namespace qvx {

// A function address as the host stores it: one word. The union only lets a
// constant initializer take each signature the library registers; the
// library itself never reads it back through another member.
union FunctionAddress {
  void (*HOST_CALL procedure)(HostInstance);
  HostString (*HOST_CALL stringOfInteger)(HostInstance, std::int32_t);
  HostBoolean (*HOST_CALL booleanOfString)(HostInstance, HostString);
  HostBoolean (*HOST_CALL booleanOfTwoStrings)(HostInstance, HostString, HostString);
  HostString (*HOST_CALL stringOfArray)(HostStringArray);
  HostString (*HOST_CALL stringOfArrayAndString)(HostStringArray, HostString);
  const void* word;

  constexpr FunctionAddress() : word(nullptr) {}
  constexpr FunctionAddress(void (*HOST_CALL f)(HostInstance)) : procedure(f) {}
  constexpr FunctionAddress(HostString (*HOST_CALL f)(HostInstance, std::int32_t))
      : stringOfInteger(f) {}
  constexpr FunctionAddress(HostBoolean (*HOST_CALL f)(HostInstance, HostString))
      : booleanOfString(f) {}
  constexpr FunctionAddress(HostBoolean (*HOST_CALL f)(HostInstance, HostString, HostString))
      : booleanOfTwoStrings(f) {}
  constexpr FunctionAddress(HostString (*HOST_CALL f)(HostStringArray)) : stringOfArray(f) {}
  constexpr FunctionAddress(HostString (*HOST_CALL f)(HostStringArray, HostString))
      : stringOfArrayAndString(f) {}
};

// One method or global function: its address and its declaration in the
// host language, such as "Item(index as integer) as string".
struct MethodRecord {
  FunctionAddress function;
  const void* reserved1 = nullptr;
  const char* declaration;
  std::uintptr_t reserved3 = 0;
};

// What hosts older than 5.9 read: the first three words of a MethodRecord.
struct LegacyMethodRecord {
  FunctionAddress function;
  const void* reserved1;
  const char* declaration;
};

// An accessor word of all ones asks the host to read or write the field at
// `fieldOffset` itself.
inline constexpr std::uintptr_t kHostStandardAccessor = ~std::uintptr_t{0};

struct PropertyRecord {
  const void* reserved0 = nullptr;
  const char* name;
  const char* typeName;  // "Integer" or "String"
  std::uintptr_t reserved3 = 0;
  std::uintptr_t readAccessor = kHostStandardAccessor;
  std::uintptr_t writeAccessor = kHostStandardAccessor;
  std::uintptr_t fieldOffset;  // byte offset inside the instance data
  const void* reserved7 = nullptr;
  std::uintptr_t reserved8 = 0;
  const void* reserved9 = nullptr;
};

inline constexpr std::uintptr_t kClassRecordVersion = 9;

struct ClassRecord {
  std::uintptr_t version = kClassRecordVersion;
  const char* name;
  const void* reserved2 = nullptr;
  std::uintptr_t dataSize;
  // Written by the host at registration; every method adds it to its
  // HostInstance to reach the instance's data.
  std::uintptr_t instanceDataOffset = 0;
  const void* reserved5 = nullptr;
  void (*HOST_CALL destructor)(HostInstance);
  const PropertyRecord* properties;
  std::uintptr_t propertyCount;
  // MethodRecords, or LegacyMethodRecords once converted for an old host.
  const void* methods;
  std::uintptr_t methodCount;
  std::uintptr_t reserved11to24[14] = {};
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FunctionAddress) == 4);
static_assert(sizeof(ClassRecord) == 100);
static_assert(sizeof(MethodRecord) == 16);
static_assert(sizeof(LegacyMethodRecord) == 12);
static_assert(sizeof(PropertyRecord) == 40);
#endif
static_assert(sizeof(ClassRecord) == 25 * sizeof(void*));
static_assert(sizeof(MethodRecord) == 4 * sizeof(void*));
static_assert(sizeof(LegacyMethodRecord) == 3 * sizeof(void*));
static_assert(sizeof(PropertyRecord) == 10 * sizeof(void*));

}  // namespace qvx

// The registration sequence, driven by one table of what the library
// registers: its classes, then its global functions.
#include "plugin/registration.h"

#include <cstdlib>
#include <iterator>

#include "join/string_array_join.h"
#include "split/split_class.h"

namespace qvx {
namespace {

// Hosts below this version read 3-word method records.
constexpr double kFirstHostWithFullMethodRecords = 5.9;

// Everything the library registers, in the order the host gets it.
constinit ClassRegistration registeredClasses[] = {
    {.record = &splitClassRecord, .methods = splitMethodTable},
};
constinit const std::span<const MethodRecord> registeredFunctionTables[] = {
    joinMethodTable,
};

}  // namespace

LegacyMethodRecord* ConvertMethodTable(const MethodRecord* table, std::size_t count) {
  if (count > SIZE_MAX / sizeof(LegacyMethodRecord)) return nullptr;
  // Exactly the records copied, zero-filled; a zero count still asks for
  // one record, so the answer is a table and never an ambiguous malloc(0).
  auto* legacy =
      static_cast<LegacyMethodRecord*>(std::calloc(count ? count : 1, sizeof(LegacyMethodRecord)));
  if (!legacy) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    legacy[i].function = table[i].function;
    legacy[i].reserved1 = table[i].reserved1;
    legacy[i].declaration = table[i].declaration;
  }
  return legacy;
}

bool FitMethodTableToHost(ClassRegistration& registration, double hostVersion) {
  ClassRecord& record = *registration.record;
  record.methodCount = registration.methods.size();
  // A plain less-than: a host reporting NaN gets the full records.
  if (!(hostVersion < kFirstHostWithFullMethodRecords)) {
    record.methods = registration.methods.data();
    return true;
  }
  if (!registration.legacyMethods) {
    registration.legacyMethods =
        ConvertMethodTable(registration.methods.data(), registration.methods.size());
  }
  // Without the copy the host would read 4-word records as 3-word ones:
  // better no class than a garbled one.
  if (!registration.legacyMethods) return false;
  record.methods = registration.legacyMethods;
  return true;
}

void RegisterSplitPlugin() {
  const double hostVersion = REALGetRBVersion();
  for (ClassRegistration& registration : registeredClasses) {
    if (FitMethodTableToHost(registration, hostVersion)) PluginRegisterClass(registration.record);
  }
  // Global functions always go over in their 4-word form.
  for (const std::span<const MethodRecord> table : registeredFunctionTables) {
    for (const MethodRecord& function : table) PluginRegisterMethod(&function);
  }
}

}  // namespace qvx

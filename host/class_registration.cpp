// The class's method table in the form the host's version reads.
#include <cstdlib>

#include "host/host_binding.h"

namespace {

// Hosts below this version read 12-byte method records.
constexpr double kFirstHostWithFullMethodRecords = 5.9;

// The last table this load converted. Converting it again would read the
// 12-byte copy as 16-byte records, so a second registration of the same
// record keeps it as it is.
constinit const void* convertedTable = nullptr;

}  // namespace

LegacyMethodRecord* ConvertMethodTable(const MethodRecord* table, std::size_t count) {
  if (count > SIZE_MAX / sizeof(LegacyMethodRecord)) return nullptr;
  // One record more than needed keeps a zero count from asking malloc for
  // nothing, whose answer may be nil or not.
  auto* legacy =
      static_cast<LegacyMethodRecord*>(std::malloc((count + 1) * sizeof(LegacyMethodRecord)));
  if (!legacy) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    legacy[i].function = table[i].function;
    legacy[i].reserved1 = table[i].reserved1;
    legacy[i].declaration = table[i].declaration;
  }
  return legacy;
}

bool AdaptMethodTableToHost(ClassRecord* record) {
  // A plain less-than: a host reporting NaN gets the full records.
  if (!(REALGetRBVersion() < kFirstHostWithFullMethodRecords)) return true;
  if (record->methods == convertedTable) return true;
  LegacyMethodRecord* legacy =
      ConvertMethodTable(static_cast<const MethodRecord*>(record->methods), record->methodCount);
  // Without the copy the host would read 16-byte records as 12-byte ones:
  // better no class than a garbled one.
  if (!legacy) return false;
  record->methods = legacy;
  convertedTable = legacy;
  return true;
}

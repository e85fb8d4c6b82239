// Replacing a loaded DLL's import slots: its IAT entries for named
// functions, found through the PE import directory.
//
// Each import descriptor names a DLL and holds two parallel arrays: the
// import name table (OriginalFirstThunk), which keeps the imported names,
// and the IAT (FirstThunk), which the loader overwrote with the addresses.
// The IAT may lie in a read-only section: each slot is written with
// VirtualProtect around it.
#if defined(_WIN32)

#include "simulator/windows_headers.h"

#include <cstring>
#include <string>

#include "simulator/allocation_interposer.h"

namespace sim {
namespace detail {
namespace {

bool WriteSlot(void** slot, void* value) {
  DWORD old = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
  *slot = value;
  DWORD ignored = 0;
  VirtualProtect(slot, sizeof *slot, old, &ignored);
  return true;
}

}  // namespace

std::string ReplaceImportSlots(void* handle, const ImportReplacement* imports, std::size_t count,
                               int& replaced) {
  replaced = 0;
  auto* base = static_cast<unsigned char*>(handle);
  if (base == nullptr) return "no module handle";
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return "the module has no DOS header";
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return "the module has no PE header";
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return "the module imports nothing";
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       d->Name != 0; ++d) {
    // Without the name table the names are gone once the loader bound the IAT.
    if (d->OriginalFirstThunk == 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(byName->Name);
      for (std::size_t k = 0; k < count; ++k) {
        if (std::strcmp(name, imports[k].name) != 0) continue;
        auto** slot = reinterpret_cast<void**>(&slots->u1.Function);
        if (*slot != imports[k].wrapper) {
          if (*imports[k].original == nullptr) *imports[k].original = *slot;
          if (!WriteSlot(slot, imports[k].wrapper)) {
            return std::string("cannot make the IAT slot of ") + name + " writable";
          }
        }
        ++replaced;
      }
    }
  }
  return "";
}

}  // namespace detail
}  // namespace sim

#endif  // _WIN32

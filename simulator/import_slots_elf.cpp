// Replacing a loaded ELF module's import slots: its GOT entries for named
// functions, found through the dynamic section's relocation tables.
//
// The plug-in is loaded with RTLD_NOW, so every slot already holds the
// function's final address (no lazy-binding stub would overwrite a wrapper
// later). The slots of DT_JMPREL (.got.plt) are usually writable; those of
// DT_RELA/DT_REL (.got) lie in the RELRO range, which the loader made read
// only: such a page is made writable for the write and read only again.
#if !defined(_WIN32)

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "simulator/allocation_interposer.h"

namespace sim {
namespace detail {
namespace {

struct Module {
  ElfW(Addr) base = 0;
  const char* name = nullptr;
  ElfW(Addr) relroStart = 0;  // page-aligned range the loader made read only
  ElfW(Addr) relroEnd = 0;
};

int FindRelro(dl_phdr_info* info, std::size_t, void* data) {
  auto* module = static_cast<Module*>(data);
  if (info->dlpi_addr != module->base) return 0;
  if (std::strcmp(info->dlpi_name, module->name) != 0) return 0;
  const auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_GNU_RELRO) continue;
    const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
    // The loader protects whole pages only: the end rounds down.
    module->relroStart = start & ~(page - 1);
    module->relroEnd = (start + segment.p_memsz) & ~(page - 1);
  }
  return 1;
}

bool WriteSlot(const Module& module, void** slot, void* value) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<std::uintptr_t>(slot);
  void* pageStart = reinterpret_cast<void*>(address & ~(page - 1));
  const bool readOnly = address >= module.relroStart && address < module.relroEnd;
  if (readOnly && mprotect(pageStart, page, PROT_READ | PROT_WRITE) != 0) return false;
  *slot = value;
  if (readOnly) mprotect(pageStart, page, PROT_READ);
  return true;
}

// What the dynamic section says, with every address made absolute.
struct DynamicTables {
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  ElfW(Addr) jmprel = 0;
  std::size_t jmprelBytes = 0;
  bool jmprelIsRela = false;
  ElfW(Addr) rela = 0;
  std::size_t relaBytes = 0;
  ElfW(Addr) rel = 0;
  std::size_t relBytes = 0;
};

DynamicTables ReadDynamic(const link_map* map) {
  // glibc rewrites most address entries of a writable dynamic section to
  // absolute addresses when it loads the module; other loaders leave them
  // relative. An entry below the load address cannot be absolute.
  auto absolute = [map](ElfW(Addr) p) { return p < map->l_addr ? p + map->l_addr : p; };
  DynamicTables t;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        t.symbols = reinterpret_cast<const ElfW(Sym)*>(absolute(d->d_un.d_ptr));
        break;
      case DT_STRTAB:
        t.strings = reinterpret_cast<const char*>(absolute(d->d_un.d_ptr));
        break;
      case DT_JMPREL:
        t.jmprel = absolute(d->d_un.d_ptr);
        break;
      case DT_PLTRELSZ:
        t.jmprelBytes = d->d_un.d_val;
        break;
      case DT_PLTREL:
        t.jmprelIsRela = d->d_un.d_val == DT_RELA;
        break;
      case DT_RELA:
        t.rela = absolute(d->d_un.d_ptr);
        break;
      case DT_RELASZ:
        t.relaBytes = d->d_un.d_val;
        break;
      case DT_REL:
        t.rel = absolute(d->d_un.d_ptr);
        break;
      case DT_RELSZ:
        t.relBytes = d->d_un.d_val;
        break;
      default:
        break;
    }
  }
  return t;
}

#if UINTPTR_MAX == 0xFFFFFFFFu
#define RELOCATION_TYPE ELF32_R_TYPE
#define RELOCATION_SYMBOL ELF32_R_SYM
#else
#define RELOCATION_TYPE ELF64_R_TYPE
#define RELOCATION_SYMBOL ELF64_R_SYM
#endif

// Relocation types whose slot holds a symbol's plain address.
bool IsAddressSlot(unsigned type) {
#if defined(__x86_64__)
  return type == R_X86_64_JUMP_SLOT || type == R_X86_64_GLOB_DAT || type == R_X86_64_64;
#elif defined(__i386__)
  return type == R_386_JMP_SLOT || type == R_386_GLOB_DAT || type == R_386_32;
#else
#error "import slot replacement knows x86 and x86_64 only"
#endif
}

template <typename Relocation>
bool HasAddend(const Relocation&) {
  return false;
}
template <>
bool HasAddend<ElfW(Rela)>(const ElfW(Rela) & r) {
  return r.r_addend != 0;
}

template <typename Relocation>
std::string ReplaceIn(const Module& module, const DynamicTables& t, ElfW(Addr) table,
                      std::size_t bytes, const ImportReplacement* imports, std::size_t count,
                      int& replaced) {
  const auto* relocations = reinterpret_cast<const Relocation*>(table);
  for (std::size_t i = 0; i < bytes / sizeof(Relocation); ++i) {
    const Relocation& r = relocations[i];
    if (!IsAddressSlot(RELOCATION_TYPE(r.r_info)) || HasAddend(r)) continue;
    const std::size_t symbol = RELOCATION_SYMBOL(r.r_info);
    if (symbol == 0) continue;
    const char* name = t.strings + t.symbols[symbol].st_name;
    for (std::size_t k = 0; k < count; ++k) {
      if (std::strcmp(name, imports[k].name) != 0) continue;
      auto** slot = reinterpret_cast<void**>(module.base + r.r_offset);
      if (*slot != imports[k].wrapper) {
        if (*imports[k].original == nullptr) *imports[k].original = *slot;
        if (!WriteSlot(module, slot, imports[k].wrapper)) {
          return std::string("cannot make the slot of ") + name + " writable";
        }
      }
      ++replaced;
    }
  }
  return "";
}

}  // namespace

std::string ReplaceImportSlots(void* handle, const ImportReplacement* imports, std::size_t count,
                               int& replaced) {
  replaced = 0;
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    return "dlinfo found no link map for the plug-in";
  }
  Module module;
  module.base = map->l_addr;
  module.name = map->l_name;
  dl_iterate_phdr(FindRelro, &module);
  const DynamicTables t = ReadDynamic(map);
  if (t.symbols == nullptr || t.strings == nullptr) return "the plug-in has no dynamic symbols";
  std::string error;
  if (t.jmprel != 0) {
    error = t.jmprelIsRela ? ReplaceIn<ElfW(Rela)>(module, t, t.jmprel, t.jmprelBytes, imports,
                                                   count, replaced)
                           : ReplaceIn<ElfW(Rel)>(module, t, t.jmprel, t.jmprelBytes, imports,
                                                  count, replaced);
    if (!error.empty()) return error;
  }
  if (t.rela != 0) {
    error = ReplaceIn<ElfW(Rela)>(module, t, t.rela, t.relaBytes, imports, count, replaced);
    if (!error.empty()) return error;
  }
  if (t.rel != 0) {
    error = ReplaceIn<ElfW(Rel)>(module, t, t.rel, t.relBytes, imports, count, replaced);
  }
  return error;
}

}  // namespace detail
}  // namespace sim

#endif  // !_WIN32

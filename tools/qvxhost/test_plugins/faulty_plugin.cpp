// Plug-ins that go wrong on purpose, for the qvxhost tests: one source, one
// library per fault, chosen by the QVX_FAULT_* macro it is compiled with.
//
//   QVX_FAULT_CRASH      REALPluginMain writes through a nil pointer
//   QVX_FAULT_HANG       REALPluginMain never returns
//   QVX_FAULT_NO_ENTRY   a loadable library that exports no REALPluginMain
//   QVX_FAULT_MALFORMED  registers records that break the host contract in
//                        several ways at once (each one inspect must name)
//
// They use nothing but the contract's word layouts, so they load on a bare
// system like the real plug-in.
#include <cstdint>

#if defined(__i386__)
#define FAULT_CDECL __attribute__((cdecl))
#else
#define FAULT_CDECL
#endif

#if defined(_WIN32)
#define FAULT_EXPORT extern "C" __declspec(dllexport)
#else
#define FAULT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using Word = std::uintptr_t;
using Resolver = void*(FAULT_CDECL*)(const char* name);

#if defined(QVX_FAULT_NO_ENTRY)

FAULT_EXPORT int FAULT_CDECL NotTheEntry() { return 0; }

#else

namespace {

constexpr Word kStandard = ~static_cast<Word>(0);

void FAULT_CDECL DoNothing(void*) {}

#if defined(QVX_FAULT_MALFORMED)

// The first parameter name is not lower case, so the declaration does not
// parse; "Close" is there twice.
Word brokenMethods[3][4] = {
    {reinterpret_cast<Word>(&DoNothing), 0,
     reinterpret_cast<Word>("Item(Index as integer) as string"), 0},
    {reinterpret_cast<Word>(&DoNothing), 0, reinterpret_cast<Word>("Close"), 0},
    {reinterpret_cast<Word>(&DoNothing), 0, reinterpret_cast<Word>("Close"), 0},
};

// "Size" lies outside the 8-byte data block, "Flag" is there twice, and
// "Name" has a type the host does not know.
Word brokenProperties[4][10] = {
    {0, reinterpret_cast<Word>("Size"), reinterpret_cast<Word>("Integer"), 0, kStandard, kStandard,
     16, 0, 0, 0},
    {0, reinterpret_cast<Word>("Flag"), reinterpret_cast<Word>("Integer"), 0, kStandard, kStandard,
     0, 0, 0, 0},
    {0, reinterpret_cast<Word>("Flag"), reinterpret_cast<Word>("Integer"), 0, kStandard, kStandard,
     4, 0, 0, 0},
    {0, reinterpret_cast<Word>("Name"), reinterpret_cast<Word>("Text"), 0, kStandard, kStandard, 0,
     0, 0, 0},
};

// Record version 8 instead of 9.
Word brokenClass[25] = {8,
                        reinterpret_cast<Word>("Broken"),
                        0,
                        8,
                        0,
                        0,
                        reinterpret_cast<Word>(&DoNothing),
                        reinterpret_cast<Word>(brokenProperties),
                        4,
                        reinterpret_cast<Word>(brokenMethods),
                        3};

// An integer array parameter: the host passes no such thing.
Word brokenGlobal[4] = {reinterpret_cast<Word>(&DoNothing), 0,
                        reinterpret_cast<Word>("Total(values() as integer) as integer"), 0};

template <typename Function>
Function Entry(Resolver resolve, const char* name) {
  return reinterpret_cast<Function>(resolve(name));
}

#endif

}  // namespace

FAULT_EXPORT void FAULT_CDECL REALPluginMain(Resolver resolve) {
#if defined(QVX_FAULT_CRASH)
  (void)resolve;
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
#elif defined(QVX_FAULT_HANG)
  (void)resolve;
  for (volatile bool forever = true; forever;) {
  }
#elif defined(QVX_FAULT_MALFORMED)
  Entry<void(FAULT_CDECL*)(std::int32_t)>(resolve, "RegisterPluginVersion")(9);
  Entry<void(FAULT_CDECL*)(void*)>(resolve, "PluginRegisterClass")(brokenClass);
  Entry<void(FAULT_CDECL*)(void*)>(resolve, "PluginRegisterMethod")(brokenGlobal);
#else
#error "compile with one of QVX_FAULT_CRASH, _HANG, _NO_ENTRY or _MALFORMED"
#endif
}

#endif

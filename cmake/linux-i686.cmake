# Builds 32-bit x86 Linux binaries on an x86_64 host with the multilib
# compiler: the same 32-bit record layouts as the shipped DLL, with native
# tools and no emulator.

set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

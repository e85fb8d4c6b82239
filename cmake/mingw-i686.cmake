# Cross-compiles for 32-bit Windows with MinGW-w64 and runs the results
# under wine.
#
# The posix thread model is required: the win32 one has no std::mutex or
# std::thread, which the simulator and GoogleTest use.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(QVX_MINGW_PREFIX i686-w64-mingw32)

find_program(QVX_MINGW_CC ${QVX_MINGW_PREFIX}-gcc-posix)
find_program(QVX_MINGW_CXX ${QVX_MINGW_PREFIX}-g++-posix)
if(NOT QVX_MINGW_CC OR NOT QVX_MINGW_CXX)
  message(FATAL_ERROR
    "${QVX_MINGW_PREFIX}-gcc-posix / ${QVX_MINGW_PREFIX}-g++-posix not found. "
    "Install the MinGW-w64 posix compilers: scripts/install-deps")
endif()
set(CMAKE_C_COMPILER ${QVX_MINGW_CC})
set(CMAKE_CXX_COMPILER ${QVX_MINGW_CXX})
set(CMAKE_RC_COMPILER ${QVX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QVX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest starts every test executable through wine, by scripts/wine-run,
# which gives it the project's wine settings.
find_program(QVX_WINE wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT QVX_WINE)
  message(FATAL_ERROR
    "wine not found: the win32 tests run under wine. Install it: scripts/install-deps")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)

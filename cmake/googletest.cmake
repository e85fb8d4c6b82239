# GoogleTest, built from Debian's sources for each preset with that
# preset's compiler and flags (a prebuilt library would not match -m32,
# MinGW or the sanitizers).

set(QVX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${QVX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR
    "GoogleTest sources not found in ${QVX_GOOGLETEST_SOURCE_DIR}. "
    "Install Debian's googletest package: scripts/install-deps")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${QVX_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

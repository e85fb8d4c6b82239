# The plug-in: its objects, and the one library file the host loads.
#
# The objects are an object library of their own so the tests can link the
# very same compiled code and call its inner functions directly.

# The sources, floor by floor: host/ (the host's types and entries),
# memory/ (the platform's block allocator), split/ and join/ (what the
# library offers), plugin/ (the entry and the registration sequence).
# memory/ has one half shared and one per platform.
if(WIN32)
  set(QVX_ALLOC_PLATFORM_SOURCE memory/zero_filled_alloc_windows.cpp)
else()
  set(QVX_ALLOC_PLATFORM_SOURCE memory/zero_filled_alloc_linux.cpp)
endif()
set(QVX_PLUGIN_SOURCES
  host/encoded_string.cpp
  host/host_binding.cpp
  memory/zero_filled_alloc.cpp
  ${QVX_ALLOC_PLATFORM_SOURCE}
  split/find_bytes.cpp
  split/search_dispatch.cpp
  split/split_class.cpp
  split/table_growth.cpp
  join/string_array_join.cpp
  plugin/plugin_entry.cpp
  plugin/registration.cpp)
# One scan per row of kSearchPaths, split/search_NAME.cpp
# (cmake/search_paths.cmake reads the names).
foreach(name ${QVX_SEARCH_PATH_NAMES})
  list(APPEND QVX_PLUGIN_SOURCES split/search_${name}.cpp)
endforeach()
list(TRANSFORM QVX_PLUGIN_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

# Each vector scan is compiled for its own instruction set, in a file of its
# own; ActiveScan calls it only on a processor and OS that support the set.
# The compiler's options of each path's file, by its name in kSearchPaths;
# a path without a line here is compiled for the build's baseline. SSE2
# needs saying on 32-bit x86, where it is not the baseline.
set(QVX_SEARCH_PATH_OPTIONS_sse2 -msse2)
set(QVX_SEARCH_PATH_OPTIONS_avx2 -mavx2)
foreach(name ${QVX_SEARCH_PATH_NAMES})
  if(DEFINED QVX_SEARCH_PATH_OPTIONS_${name})
    set_source_files_properties(${PROJECT_SOURCE_DIR}/split/search_${name}.cpp
      PROPERTIES COMPILE_OPTIONS "${QVX_SEARCH_PATH_OPTIONS_${name}}")
  endif()
endforeach()

add_library(qvx_plugin_objects OBJECT ${QVX_PLUGIN_SOURCES})
# Sources include "host/host_binding.h" and the like, from the repo root.
target_include_directories(qvx_plugin_objects PUBLIC ${PROJECT_SOURCE_DIR})
set_target_properties(qvx_plugin_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# No exception may unwind into the host, and the library needs no type
# information: both stay off in the shipped code. PRIVATE, so the tests that
# link these objects still build with exceptions.
target_compile_options(qvx_plugin_objects PRIVATE
  -fno-exceptions -fno-rtti
  -fvisibility=hidden -fvisibility-inlines-hidden
  -Wall -Wextra)


# A MODULE library: loaded at run time and never linked against, so there is
# no import library on Windows and no soname on Linux.
add_library(QVXSplitPlugin MODULE $<TARGET_OBJECTS:qvx_plugin_objects>)
set_target_properties(QVXSplitPlugin PROPERTIES
  PREFIX ""
  LINKER_LANGUAGE CXX
  LIBRARY_OUTPUT_DIRECTORY ${QVX_DIST_DIR}
  RUNTIME_OUTPUT_DIRECTORY ${QVX_DIST_DIR})

if(WIN32)
  # The DLL must load on a bare Windows: the GCC, C++ and winpthread
  # runtimes are linked in, so it imports only system DLLs. The .def file
  # names the module and lists its only export; auto-export stays off so no
  # other symbol can leak into the export table.
  target_sources(QVXSplitPlugin PRIVATE ${PROJECT_SOURCE_DIR}/cmake/QVXSplitPlugin.def)
  # The version the host and Explorer show, from project(VERSION).
  include(${PROJECT_SOURCE_DIR}/cmake/version_resource.cmake)
  qvx_add_version_resource(QVXSplitPlugin QVXSplitPlugin.dll
    "Split and join plug-in for the host's plug-in runtime" DLL)
  target_link_options(QVXSplitPlugin PRIVATE
    -static-libgcc -static-libstdc++ -static
    -Wl,--exclude-all-symbols)
else()
  # Only REALPluginMain is dynamic-visible, whatever the headers the objects
  # were compiled with say about visibility (the C++ library's are default).
  set(QVX_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/QVXSplitPlugin.map)
  target_link_options(QVXSplitPlugin PRIVATE -Wl,--version-script=${QVX_VERSION_SCRIPT})
  set_property(TARGET QVXSplitPlugin APPEND PROPERTY LINK_DEPENDS ${QVX_VERSION_SCRIPT})
  if(NOT QVX_SANITIZE AND NOT QVX_SANITIZE_THREAD)
    # Every symbol must resolve at link time, not when the host loads us.
    # Not with the sanitizers: their runtime comes from the executable.
    target_link_options(QVXSplitPlugin PRIVATE -Wl,--no-undefined)
  endif()
endif()

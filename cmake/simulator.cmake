# The host simulator: loads the built plug-in the way the host does. It is
# independent of GoogleTest so the demo can use it as well.

set(QVX_SIMULATOR_SOURCES
  simulator/allocation_interposer.cpp
  simulator/allocation_wrappers_linux.cpp
  simulator/allocation_wrappers_windows.cpp
  simulator/declaration_parser.cpp
  simulator/guarded_memory.cpp
  simulator/host.cpp
  simulator/host_entries.cpp
  simulator/import_slots_elf.cpp
  simulator/import_slots_pe.cpp
  simulator/method_calls.cpp
  simulator/native_path.cpp
  simulator/objects.cpp
  simulator/plugin_loader.cpp
  simulator/process_environment.cpp
  simulator/registration_reader.cpp
  simulator/string_arrays.cpp
  simulator/string_ledger.cpp
  simulator/string_pruning.cpp)
list(TRANSFORM QVX_SIMULATOR_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

add_library(qvx_host_simulator STATIC ${QVX_SIMULATOR_SOURCES})
target_include_directories(qvx_host_simulator PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(qvx_host_simulator PRIVATE -Wall -Wextra)
# The plug-in file it loads by default: the one this build produces.
target_compile_definitions(qvx_host_simulator PRIVATE
  QVX_PLUGIN_PATH="$<TARGET_FILE:QVXSplitPlugin>")
add_dependencies(qvx_host_simulator QVXSplitPlugin)
if(NOT WIN32)
  target_link_libraries(qvx_host_simulator PUBLIC ${CMAKE_DL_LIBS})
endif()

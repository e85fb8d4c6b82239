# The host simulator: loads the built plug-in the way the host does. It is
# independent of GoogleTest so the demo can use it as well.

file(GLOB QVX_SIMULATOR_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/simulator/*.cpp)
if(NOT QVX_SIMULATOR_SOURCES)
  message(FATAL_ERROR "No simulator sources found in simulator/")
endif()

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

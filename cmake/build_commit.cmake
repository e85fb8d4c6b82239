# The commit a build is made from, in a header that every build brings up
# to date (and rewrites only when it changes, so nothing rebuilds for
# nothing): QVX_FULL_VERSION is QVX_VERSION with the commit as build
# metadata, "1.1.0-dev+0123456789ab", "-dirty" after it when the tree had
# changes; without git, QVX_VERSION alone.
#
#   target_link_libraries(T PRIVATE qvx_build_commit)   # then #include "qvx_build_commit.h"
#
# Run with -P, it is the step that writes the header.

if(CMAKE_SCRIPT_MODE_FILE)
  set(full ${VERSION})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND commit)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff --quiet HEAD --
        RESULT_VARIABLE dirty ERROR_QUIET)
      set(full "${VERSION}+${commit}")
      if(dirty)
        string(APPEND full -dirty)
      endif()
    endif()
  endif()
  set(text "// Written by cmake/build_commit.cmake at each build.\n#pragma once\n#define QVX_FULL_VERSION \"${full}\"\n")
  if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${OUTPUT} "${text}")
  endif()
  return()
endif()

set(QVX_BUILD_COMMIT_DIR ${PROJECT_BINARY_DIR}/build_commit)
set(QVX_BUILD_COMMIT_HEADER ${QVX_BUILD_COMMIT_DIR}/qvx_build_commit.h)
add_custom_target(qvx_build_commit_header
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${QVX_VERSION}
    -DOUTPUT=${QVX_BUILD_COMMIT_HEADER} -P ${CMAKE_CURRENT_LIST_FILE}
  BYPRODUCTS ${QVX_BUILD_COMMIT_HEADER}
  COMMENT "Noting the commit of this build"
  VERBATIM)
add_library(qvx_build_commit INTERFACE)
target_include_directories(qvx_build_commit INTERFACE ${QVX_BUILD_COMMIT_DIR})
add_dependencies(qvx_build_commit qvx_build_commit_header)

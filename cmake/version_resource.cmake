# Windows version resources (FILEVERSION, ProductName, OriginalFilename, ...)
# from cmake/version.rc.in, compiled by the MinGW windres through CMake's RC
# language. The numbers come from project(VERSION), the version strings from
# QVX_FULL_VERSION (the version, its pre-release tag and the commit).
#
#   qvx_add_version_resource(TARGET FILE_NAME DESCRIPTION DLL|APP)

if(WIN32)
  enable_language(RC)
endif()

function(qvx_add_version_resource target fileName description kind)
  if(NOT WIN32)
    return()
  endif()
  get_filename_component(QVX_RC_INTERNAL_NAME ${fileName} NAME_WE)
  set(QVX_RC_FILE_NAME ${fileName})
  set(QVX_RC_DESCRIPTION ${description})
  if(kind STREQUAL "DLL")
    set(QVX_RC_FILE_TYPE VFT_DLL)
  else()
    set(QVX_RC_FILE_TYPE VFT_APP)
  endif()
  set(rc ${CMAKE_BINARY_DIR}/version_resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The version strings name the commit (cmake/build_commit.cmake).
  set_source_files_properties(${rc} PROPERTIES
    INCLUDE_DIRECTORIES ${QVX_BUILD_COMMIT_DIR}
    OBJECT_DEPENDS ${QVX_BUILD_COMMIT_HEADER})
  add_dependencies(${target} qvx_build_commit_header)
endfunction()

# The search paths by the names QVX_SEARCH_PATH takes, read at configure
# time from the plug-in's one table of them (kSearchPaths in
# split/search_paths.h), in its order, worst to best: the plug-in's sources
# (split/search_NAME.cpp), the tests run once per path, the fuzz build and
# qvxhost's help text all take them from here, so a new row there reaches
# each of them.
set(QVX_SEARCH_PATH_TABLE ${PROJECT_SOURCE_DIR}/split/search_paths.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QVX_SEARCH_PATH_TABLE})
file(STRINGS ${QVX_SEARCH_PATH_TABLE} qvxSearchPathRows
  REGEX "^ *{SearchPath::k[A-Za-z0-9]+, *\"[a-z0-9]+\"")
set(QVX_SEARCH_PATH_NAMES)
foreach(row ${qvxSearchPathRows})
  string(REGEX REPLACE "^ *{SearchPath::k[A-Za-z0-9]+, *\"([a-z0-9]+)\".*" "\\1" name "${row}")
  list(APPEND QVX_SEARCH_PATH_NAMES ${name})
endforeach()
if(NOT QVX_SEARCH_PATH_NAMES)
  message(FATAL_ERROR "no rows {SearchPath::kX, \"name\", ...} of kSearchPaths found in "
    "${QVX_SEARCH_PATH_TABLE}: the build reads the search paths' names from there")
endif()
# The paths whose scan is the vector scan of split/search_vector.h (their
# source instantiates ScanVector), as against a path of the C library's
# functions.
set(QVX_VECTOR_SEARCH_PATH_NAMES)
foreach(name ${QVX_SEARCH_PATH_NAMES})
  set(source ${PROJECT_SOURCE_DIR}/split/search_${name}.cpp)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "kSearchPaths names the path ${name}, but there is no ${source}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(STRINGS ${source} instantiations REGEX "ScanVector<")
  if(instantiations)
    list(APPEND QVX_VECTOR_SEARCH_PATH_NAMES ${name})
  endif()
endforeach()

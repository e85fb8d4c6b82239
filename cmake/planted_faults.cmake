# Planting faults in copies of the plug-in's sources, to prove that the
# checks of the host simulator catch them (tests/planted_faults/).
#
# A fault is one or more line swaps: in a copy of a plug-in source, a line
# that must be there exactly once is replaced by a faulty one. The copies
# are made at configure time, and a change to the original makes CMake run
# again: a line that is no longer there, or is there twice, stops the
# configure, so a refactor cannot disarm a fault unseen. The product sources
# carry no trace of any fault.
#
# Each faulty plug-in links its patched copies with the objects of every
# other source, as compiled for the real plug-in (qvx_plugin_objects): one
# compile and one link per fault.

set(QVX_FAULT_SOURCES_DIR ${CMAKE_CURRENT_BINARY_DIR}/planted_fault_sources)

# qvx_plant_fault(FAULT FILE ORIGINAL FAULTY)
#
# In the copy of FILE (relative to the repo root) that FAULT builds, the
# whole line ORIGINAL becomes FAULTY. Arguments are passed as they are, so
# a line may hold semicolons; a double quote is written \".
function(qvx_plant_fault fault file original faulty)
  set(source ${PROJECT_SOURCE_DIR}/${file})
  get_property(files GLOBAL PROPERTY QVX_FAULT_${fault}_FILES)
  if(file IN_LIST files)
    get_property(text GLOBAL PROPERTY QVX_FAULT_${fault}_TEXT_${file})
  else()
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "planted fault ${fault}: ${file} does not exist")
    endif()
    file(READ ${source} text)
    set(text "\n${text}")  # every line, the first too, follows a newline
    set_property(GLOBAL APPEND PROPERTY QVX_FAULT_${fault}_FILES ${file})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  endif()
  string(FIND "${text}" "\n${original}\n" first)
  string(FIND "${text}" "\n${original}\n" last REVERSE)
  if(first EQUAL -1)
    message(FATAL_ERROR "planted fault ${fault}: ${file} no longer has the line\n"
      "  ${original}\nthat the fault replaces: plant it again where the code is now "
      "(tests/planted_faults/CMakeLists.txt)")
  endif()
  if(NOT first EQUAL last)
    message(FATAL_ERROR "planted fault ${fault}: ${file} has the line\n  ${original}\n"
      "more than once: name a line that is there once (tests/planted_faults/CMakeLists.txt)")
  endif()
  string(REPLACE "\n${original}\n" "\n${faulty}\n" text "${text}")
  set_property(GLOBAL PROPERTY QVX_FAULT_${fault}_TEXT_${file} "${text}")
endfunction()

# Writes the copies of FAULT's files, each only when its text changed (so a
# configure rebuilds nothing that did not change).
function(qvx_write_fault_sources fault)
  get_property(files GLOBAL PROPERTY QVX_FAULT_${fault}_FILES)
  foreach(file ${files})
    get_property(text GLOBAL PROPERTY QVX_FAULT_${fault}_TEXT_${file})
    string(SUBSTRING "${text}" 1 -1 text)
    set(text "// ${file} with the planted fault ${fault}; made by cmake/planted_faults.cmake.\n${text}")
    set(copy ${QVX_FAULT_SOURCES_DIR}/${fault}/${file})
    set(old "")
    if(EXISTS ${copy})
      file(READ ${copy} old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${copy} "${text}")
    endif()
  endforeach()
endfunction()

# The faulty plug-in of FAULT: target qvx_fault_FAULT, the file
# fault_FAULT.so or .dll in OUTPUT_DIR, built like QVXSplitPlugin.
function(qvx_add_fault_plugin fault output_dir)
  set(target qvx_fault_${fault})
  if(TARGET ${target})
    return()
  endif()
  get_property(files GLOBAL PROPERTY QVX_FAULT_${fault}_FILES)
  if(NOT files)
    message(FATAL_ERROR "planted fault ${fault} has no line swap (qvx_plant_fault)")
  endif()
  qvx_write_fault_sources(${fault})
  set(objects $<TARGET_OBJECTS:qvx_plugin_objects>)
  set(copies)
  foreach(file ${files})
    string(REPLACE "." "\\." pattern "${file}")  # paths hold no other regex character
    set(objects "$<FILTER:${objects},EXCLUDE,/${pattern}\\.o(bj)?$>")
    set(copy ${QVX_FAULT_SOURCES_DIR}/${fault}/${file})
    list(APPEND copies ${copy})
    # What the original is compiled with beyond the target's options (the
    # instruction set of a vector scan).
    get_source_file_property(options ${PROJECT_SOURCE_DIR}/${file}
      DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
    if(options)
      set_source_files_properties(${copy} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
  endforeach()
  add_library(${target} MODULE ${copies} ${objects})
  target_include_directories(${target} PRIVATE
    $<TARGET_PROPERTY:qvx_plugin_objects,INCLUDE_DIRECTORIES>)
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:qvx_plugin_objects,COMPILE_OPTIONS>)
  target_link_options(${target} PRIVATE $<TARGET_PROPERTY:QVXSplitPlugin,LINK_OPTIONS>)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/QVXSplitPlugin.def)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME fault_${fault}
    LINKER_LANGUAGE CXX
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    RUNTIME_OUTPUT_DIRECTORY ${output_dir})
endfunction()

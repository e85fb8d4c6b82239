# The qvxhost tests: tests/qvxhost_test.sh beside this file runs the tool
# (through wine on win32) and checks its output and exit codes, one ctest
# entry per group.

set(QVXHOST_TEST_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/tests/qvxhost_test.sh)
set(QVXHOST_TEST_FILES
  tool=$<TARGET_FILE:qvxhost>
  scratch=${CMAKE_CURRENT_BINARY_DIR}/test_scratch
  plugin=$<TARGET_FILE:QVXSplitPlugin>
  readme=${PROJECT_SOURCE_DIR}/README.md
  api=${PROJECT_SOURCE_DIR}/docs/API.md
  archive=$<TARGET_FILE:qvx_host_simulator>
  pointer_bytes=${CMAKE_SIZEOF_VOID_P}
  version=${QVX_VERSION}
  build_version=${QVX_BUILD_COMMIT_HEADER}
  version_numbers=${PROJECT_VERSION}
  system=${CMAKE_SYSTEM_NAME})
foreach(fault crash hang no_entry malformed)
  list(APPEND QVXHOST_TEST_FILES fault_${fault}=$<TARGET_FILE:qvxhost_fault_${fault}>)
endforeach()
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(APPEND QVXHOST_TEST_FILES emulator=${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

foreach(group inspect faults split join usage bench)
  add_test(NAME qvxhost_${group}
    COMMAND sh ${QVXHOST_TEST_SCRIPT} ${group} ${QVXHOST_TEST_FILES})
  qvx_test_defaults(qvxhost_${group} 120)
endforeach()

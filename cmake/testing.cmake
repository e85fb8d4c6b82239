# What every ctest entry that runs a program of this build shares, said
# once: the sanitizers' settings (QVX_TEST_ENVIRONMENT, set with the
# sanitizers), and on win32 the wine session the program runs in.

# The wine session starts before the first win32 test and stops after the
# last; scripts/wine-server says why wine's services must not be started by
# a test. The stop ends only a server the start started (noted in the build
# folder): a server that already ran in the prefix, a user's or that of
# scripts/test-all, keeps running.
if(WIN32)
  set(QVX_WINE_SERVER_STATE ${CMAKE_BINARY_DIR}/wine-server.started)
  add_test(NAME wine_session_start COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/wine-server start
                                           --state ${QVX_WINE_SERVER_STATE})
  add_test(NAME wine_session_stop COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/wine-server stop
                                          --state ${QVX_WINE_SERVER_STATE})
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session)
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session)
endif()

# Gives `test` the shared settings and a timeout of `seconds`, so a hung
# program fails instead of holding up the whole run.
function(qvx_test_defaults test seconds)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${QVX_TEST_ENVIRONMENT})
  set_property(TEST ${test} PROPERTY TIMEOUT ${seconds})
  if(WIN32)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine_session)
  endif()
endfunction()

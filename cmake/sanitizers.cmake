# AddressSanitizer and UndefinedBehaviorSanitizer over everything that is
# built: the plug-in, the simulator, GoogleTest and the tests. Included
# before any target is defined so every target gets the same flags.
#
# Undefined behaviour stops the test instead of printing and carrying on, so
# ctest reports it as a failure.

set(QVX_SANITIZER_FLAGS
  -fsanitize=address,undefined
  -fno-omit-frame-pointer
  -fno-sanitize-recover=undefined)

add_compile_options(${QVX_SANITIZER_FLAGS})
# The test build (not the fuzzers', which want speed per input) at -O1, the
# level the sanitizers are made for: every check is the same as at -O2, and
# the build, most of this preset's time, is a third shorter.
if(NOT QVX_FUZZ)
  add_compile_options(-O1)
endif()
add_link_options(-fsanitize=address,undefined)

# LeakSanitizer's suppressions, for every test and tool run under ctest.
set(QVX_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")

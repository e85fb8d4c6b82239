# gcov counts of the plug-in's own code, for scripts/coverage (the coverage
# preset). Included right after the plug-in's targets are defined.
#
# Only the plug-in's objects are instrumented, at -O0 so that each line and
# branch of the source is one of the code: they are all that gcovr reads.
# The simulator, the reference model, GoogleTest and the tests keep the
# build's optimisation, or the model's millions of items and the tests'
# generated texts would take most of the run's time.
#
# The counters are updated atomically: the threaded tests run the plug-in
# on many threads at once, and plain increments from two threads lose
# counts, or leave a branch counted more often than its line, which gcovr
# refuses ("branch taken -4").
target_compile_options(qvx_plugin_objects PRIVATE -O0 --coverage -fprofile-update=atomic)
target_link_options(QVXSplitPlugin PRIVATE --coverage)
# Every program defined after this links the objects, or the simulator
# that loads the instrumented library, and needs gcov's runtime.
add_link_options(--coverage)

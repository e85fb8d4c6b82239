# ThreadSanitizer over everything that is built: the plug-in, the simulator,
# GoogleTest and the tests. Included before any target is defined so every
# target gets the same flags. The preset builds only the plug-in, the
# threaded tests and the soak, the parts that run on many threads.
#
# No suppressions: a report is a fault to mend. A race the contract makes
# benign (a binding cell's one-word store) is written with the atomics that
# say so, so the sanitizer sees it as what it is.

add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
add_link_options(-fsanitize=thread)

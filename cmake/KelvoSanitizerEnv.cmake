# Sanitizer options for every test of a Sanitize build; ones set by the caller win.
# A distinct exit code, so that a report in a child is not taken for the error
# exit (1) that a test may expect of it.
if(NOT DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} "halt_on_error=1:detect_leaks=1:exitcode=99:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1")
endif()
if(NOT DEFINED ENV{UBSAN_OPTIONS})
  set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1:exitcode=99")
endif()

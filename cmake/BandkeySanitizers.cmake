# bandkey_sanitizers: the sanitizers chosen by BANDKEY_SANITIZE, for compiling and linking every
# target of ours (the module and the platform library are loaded into instrumented programs,
# so all of them must agree).
#
# BANDKEY_SANITIZER_TEST_ENVIRONMENT holds what the tests' environment needs for them.
include_guard(GLOBAL)
set(BANDKEY_SANITIZE "" CACHE STRING
    "Sanitizers for every target: empty for none, address,undefined, thread or fuzzer")
set_property(CACHE BANDKEY_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread" "fuzzer")

add_library(bandkey_sanitizers INTERFACE)
set(BANDKEY_SANITIZER_TEST_ENVIRONMENT "")
if(BANDKEY_SANITIZE STREQUAL "address,undefined")
  target_compile_options(bandkey_sanitizers INTERFACE -fsanitize=address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(bandkey_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(BANDKEY_SANITIZE STREQUAL "thread")
  target_compile_options(bandkey_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(bandkey_sanitizers INTERFACE -fsanitize=thread)
  # A race fails the test at once instead of scrolling past in its output. The suppressions
  # are for libraries we do not build.
  set(bandkey_tsan_options halt_on_error=1 second_deadlock_stack=1
      suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan-suppressions.txt)
  list(JOIN bandkey_tsan_options ":" bandkey_tsan_options)
  set(BANDKEY_SANITIZER_TEST_ENVIRONMENT "TSAN_OPTIONS=${bandkey_tsan_options}")
elseif(BANDKEY_SANITIZE STREQUAL "fuzzer")
  # clang only: libFuzzer's coverage in every target of ours, the module included, with
  # AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz target links libFuzzer itself.
  target_compile_options(bandkey_sanitizers INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(bandkey_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(BANDKEY_SANITIZE)
  message(FATAL_ERROR "BANDKEY_SANITIZE is \"${BANDKEY_SANITIZE}\"; "
                      "expected empty, address,undefined, thread or fuzzer")
endif()

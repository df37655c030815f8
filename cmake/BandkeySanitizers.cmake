# bandkey_sanitizers: the sanitizers chosen by BANDKEY_SANITIZE, for compiling and linking every
# target of ours (the module and the platform library are loaded into instrumented programs,
# so all of them must agree).
include_guard(GLOBAL)
set(BANDKEY_SANITIZE "" CACHE STRING
    "Sanitizers for every target: empty for none or address,undefined")
set_property(CACHE BANDKEY_SANITIZE PROPERTY STRINGS "" "address,undefined")

add_library(bandkey_sanitizers INTERFACE)
if(BANDKEY_SANITIZE STREQUAL "address,undefined")
  target_compile_options(bandkey_sanitizers INTERFACE -fsanitize=address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(bandkey_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(BANDKEY_SANITIZE)
  message(FATAL_ERROR "BANDKEY_SANITIZE is \"${BANDKEY_SANITIZE}\"; "
                      "expected empty or address,undefined")
endif()

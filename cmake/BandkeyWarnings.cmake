# bandkey_warnings: the warnings every target of ours is built with, linked PRIVATE so that they
# stay ours and never reach a consumer's flags.
#
# -Werror is for CI only (the ci-* presets): a newer compiler's new warnings must not break a
# user's build.
include_guard(GLOBAL)
option(BANDKEY_WERROR "Treat warnings as errors" OFF)

add_library(bandkey_warnings INTERFACE)
target_compile_options(bandkey_warnings INTERFACE -Wall -Wextra -Wpedantic
                                                  $<$<BOOL:${BANDKEY_WERROR}>:-Werror>)

# Hardening, as Debian builds its packages, for the optimised builds without sanitizers (the
# ones packaged): glibc's checked string and memory calls (_FORTIFY_SOURCE needs -O1 or more,
# and the sanitizers check those calls their own way) and every symbol bound at load (-z now,
# so the relocations made read-only stay so). Carried by bandkey_warnings because every target
# of ours links it; ELF only.
include(BandkeySanitizers)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND BANDKEY_SANITIZE STREQUAL "")
  set(optimised $<NOT:$<CONFIG:Debug>>)
  target_compile_options(bandkey_warnings INTERFACE
                         $<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)
  target_link_options(bandkey_warnings INTERFACE LINKER:-z,now)
endif()

# bandkey_strict_warnings: further warnings for the code that meets the host's records and
# their fixed-width fields (the module, hostsim, the platform stand-in) or sizes memory from the
# counts in a file (keyer, the command), where a silent narrowing, a sign change or a shadowed
# name would be a fault. Linked PRIVATE by those targets only, beside bandkey_warnings. The resource tools built with the native
# compiler take the same list (BandkeyWindows).
set(BANDKEY_STRICT_WARNINGS -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)
add_library(bandkey_strict_warnings INTERFACE)
target_compile_options(bandkey_strict_warnings INTERFACE ${BANDKEY_STRICT_WARNINGS})

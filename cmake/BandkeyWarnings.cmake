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

# Helpers of the Windows build: small programs of the build machine that prepare the module's
# resources, built with the native compiler because the cross-built ones would need wine.

find_program(BANDKEY_NATIVE_CXX NAMES g++ c++ clang++ REQUIRED
             DOC "The build machine's C++ compiler, for the resource tools")

# Builds SOURCE into ${CMAKE_CURRENT_BINARY_DIR}/NAME with the native compiler, made by the
# target bandkey_NAME; the further arguments are the headers it includes.
function(bandkey_native_program name source)
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${name})
  # The warnings of bandkey_warnings and bandkey_strict_warnings, which a custom command cannot
  # link.
  set(werror "")
  if(BANDKEY_WERROR)
    set(werror -Werror)
  endif()
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${BANDKEY_NATIVE_CXX} -std=c++20 -O1 -Wall -Wextra -Wpedantic
            ${BANDKEY_STRICT_WARNINGS} ${werror}
            -I${PROJECT_SOURCE_DIR}/abi -I${PROJECT_SOURCE_DIR}/resources
            -I${PROJECT_BINARY_DIR}/generated -o ${program} ${source}
    DEPENDS ${source} ${ARGN}
    COMMENT "Building ${name} with the build machine's compiler"
    VERBATIM)
  add_custom_target(bandkey_${name} DEPENDS ${program})
  set_property(GLOBAL PROPERTY BANDKEY_NATIVE_${name} ${program})
endfunction()

# Marks every resource of TARGET's linked file with CODE_PAGE; windres leaves them at 0.
function(bandkey_mark_resource_code_page target code_page)
  get_property(tool GLOBAL PROPERTY BANDKEY_NATIVE_set_codepage)
  add_dependencies(${target} bandkey_set_codepage)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${tool} $<TARGET_FILE:${target}> ${code_page}
                     VERBATIM)
endfunction()

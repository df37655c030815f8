# Cross-builds the 64-bit Windows module with Debian's mingw-w64 toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BANDKEY_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix flavour carries std::thread and friends; everything is linked statically anyway.
find_program(CMAKE_CXX_COMPILER NAMES ${BANDKEY_MINGW_TRIPLE}-g++-posix ${BANDKEY_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${BANDKEY_MINGW_TRIPLE}-gcc-posix ${BANDKEY_MINGW_TRIPLE}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${BANDKEY_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${BANDKEY_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC does not align the Windows stack to 32 bytes, yet may spill AVX vectors there with aligned
# moves; the assembler makes every such move an unaligned one, which costs nothing on CPUs that
# have AVX.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

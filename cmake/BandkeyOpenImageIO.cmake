# OpenImageIO for the bandkey command and the benchmarks, as the target Bandkey::OpenImageIO.
#
# Found through its pkg-config file rather than its CMake package: the package's exported
# targets name the library's command-line tools (a missing tool is a fatal error at configure
# time) and an OpenCV header folder that need not exist, neither of which the library needs.
# Its headers' half floats convert through Imath's library, which its pkg-config file leaves out.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BANDKEY_OIIO REQUIRED IMPORTED_TARGET GLOBAL OpenImageIO>=2.2)
pkg_check_modules(BANDKEY_IMATH REQUIRED IMPORTED_TARGET GLOBAL Imath)
target_link_libraries(PkgConfig::BANDKEY_OIIO INTERFACE PkgConfig::BANDKEY_IMATH)
add_library(Bandkey::OpenImageIO ALIAS PkgConfig::BANDKEY_OIIO)

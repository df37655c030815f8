# libdeflate, as the target Bandkey::Deflate: whole-buffer deflate and inflate several times
# quicker than zlib's streams at the levels results are written with.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BANDKEY_LIBDEFLATE REQUIRED IMPORTED_TARGET GLOBAL libdeflate>=1.11)
add_library(Bandkey::Deflate ALIAS PkgConfig::BANDKEY_LIBDEFLATE)

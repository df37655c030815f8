# Cairo for hostsim's picture back end and the Windows check's photograph reader, as the target
# Bandkey::Cairo.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BANDKEY_CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo)
add_library(Bandkey::Cairo ALIAS PkgConfig::BANDKEY_CAIRO)

// Where Bandkey's tools find the module when none is named.
#pragma once

#include <string>

namespace keyer {

#if defined(_WIN32)
inline constexpr const char* kModuleFileName = "Bandkey.qzx";
#else
inline constexpr const char* kModuleFileName = "Bandkey.so";
#endif

// The module beside the program or library in `folder` (as the build leaves it), else the one
// an installation puts in lib/bandkey/plug-ins/: ../lib/bandkey/plug-ins/ from bin/, where the
// command is, ../../bandkey/plug-ins/ from lib/python3/dist-packages/, where the Python module
// is, and ../bandkey/plug-ins/ from lib/frei0r-1/, where the video hosts' plug-in is. When none
// is there, the one beside, to be reported. Every front end finds it here.
std::string FindModule(const std::string& folder);

// FindModule from the running program's folder.
std::string DefaultModulePath();

}  // namespace keyer

// Where Bandkey's tools find the module when none is named.
#pragma once

#include <string>

namespace keyer {

#if defined(_WIN32)
inline constexpr const char* kModuleFileName = "Bandkey.qzx";
#else
inline constexpr const char* kModuleFileName = "Bandkey.so";
#endif

// The module beside the program (as the build leaves it), else the one an installation puts in
// ../lib/bandkey/plug-ins/ from the program's folder; when neither is there, the one beside.
std::string FindModule(const std::string& programFolder);

// FindModule from the running program's folder.
std::string DefaultModulePath();

}  // namespace keyer

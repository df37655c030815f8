// The module file the extension keys through, found from the extension's own place and loaded
// once for the process.
#pragma once

#include <string>

#include "hostsim/module.h"

namespace bandkey_python {

// Installed, the extension is in lib/python3/dist-packages and the module in
// lib/bandkey/plug-ins; in the build tree the module (and its platform library) are beside it.
std::string ModulePath();

// Loaded on first use and kept until the process ends; throws Failure naming the path.
const hostsim::Module& LoadedModule();

}  // namespace bandkey_python

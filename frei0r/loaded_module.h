// The module the plug-in keys through: loaded once for the process at the first instance, from
// BANDKEY_MODULE or where keyer finds it beside this plug-in, and kept while the host holds the
// plug-in initialised or an instance lives. A host may load the plug-in for several filters,
// each pairing its own f0r_init and f0r_deinit.
#pragma once

#include <memory>

#include "hostsim/module.h"

namespace bandkey_frei0r {

void HostBegins();  // f0r_init
void HostEnds();    // f0r_deinit

// Throws hostsim::ModuleError naming the path and why it cannot be loaded.
std::shared_ptr<const hostsim::Module> Module();

}  // namespace bandkey_frei0r

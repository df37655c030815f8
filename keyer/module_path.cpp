/*
 * Finds the module by trying a fixed list of places relative to a folder and taking the first that
 * exists.
 */
#include "keyer/module_path.h"

#include <filesystem>

#include "hostsim/module.h"

namespace keyer {

std::string FindModule(const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string beside = (fs::path(folder) / kModuleFileName).string();
  // The overloads that take an error_code don't throw: a folder that cannot be looked into counts
  // as not holding the module.
  std::error_code error;
  if (fs::exists(beside, error)) return beside;
  for (const fs::path& plugins :
       {fs::path("..") / "lib" / "bandkey" / "plug-ins",
        fs::path("..") / ".." / "bandkey" / "plug-ins", fs::path("..") / "bandkey" / "plug-ins"}) {
    const fs::path installed = (fs::path(folder) / plugins / kModuleFileName).lexically_normal();
    if (fs::exists(installed, error)) return installed.string();
  }
  return beside;
}

std::string DefaultModulePath() {
  return FindModule(hostsim::ProgramFolder());
}

}  // namespace keyer

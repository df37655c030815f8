/*
 * Settles which module file to load by looking on disk, first next to the program and then in the
 * installation's folder.
 */
#include "keyer/module_path.h"

#include <filesystem>

#include "hostsim/module.h"

namespace keyer {

std::string FindModule(const std::string& programFolder) {
  namespace fs = std::filesystem;
  // Joined as plain text, so programFolder must end with a separator.
  const std::string beside = programFolder + kModuleFileName;
  const fs::path installed =
      (fs::path(programFolder) / ".." / "lib" / "bandkey" / "plug-ins" / kModuleFileName)
          .lexically_normal();
  std::error_code error;
  if (!fs::exists(beside, error) && fs::exists(installed, error)) return installed.string();
  return beside;
}

std::string DefaultModulePath() {
  return FindModule(hostsim::ProgramFolder());
}

}  // namespace keyer

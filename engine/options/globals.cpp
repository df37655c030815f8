/*
 * Settles which module file to use and loads it, turning a missing file or a failed load into a
 * CommandError.
 */
#include "options/globals.h"

#include <exception>
#include <filesystem>

#include "hostsim/module.h"
#include "keyer/module_path.h"
#include "system/messages.h"

namespace engine {

std::string Globals::ModulePath() const {
  return modulePath.empty() ? keyer::DefaultModulePath() : modulePath;
}

std::unique_ptr<hostsim::Module> Globals::LoadModule() const {
  const std::string path = ModulePath();
  std::error_code error;
  // With an error code given, exists does not throw: a path that cannot be examined counts as
  // missing. The hint about --module is added only when the default path was tried.
  if (!std::filesystem::exists(path, error))
    throw CommandError{path + ": no module there" +
                       (modulePath.empty() ? "; name the module file with --module PATH" : "")};
  try {
    return std::make_unique<hostsim::Module>(path);
  } catch (const std::exception& e) {
    throw CommandError{e.what()};
  }
}

}  // namespace engine

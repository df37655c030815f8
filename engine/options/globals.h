// Options shared by every subcommand: where the module is.
#pragma once

#include <memory>
#include <string>

namespace hostsim {
class Module;
}

namespace engine {

// Options shared by every subcommand.
struct Globals {
  std::string modulePath;  // empty: the module built beside the command
  std::string ModulePath() const;
  // The module, or a CommandError that names the path tried and --module.
  std::unique_ptr<hostsim::Module> LoadModule() const;
};

}  // namespace engine

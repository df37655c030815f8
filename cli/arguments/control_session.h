// What `bandkey control` and `bandkey drag` share: an opened effect instance with the control's
// host around it.
#pragma once

#include <memory>

#include "hostsim/control.h"
#include "hostsim/effect.h"
#include "hostsim/module.h"
#include "options/globals.h"
#include "options/key_options.h"

namespace cli {

// The module loaded, the effect set up and the key values in place; closed on destruction.
class ControlSession {
 public:
  ControlSession(const engine::Globals& globals, const engine::KeyOptions& keys);
  ~ControlSession();

  hostsim::Effect& Effect() { return *effect_; }
  hostsim::ControlHost& Control() { return *control_; }

 private:
  std::unique_ptr<hostsim::Module> module_;
  std::unique_ptr<hostsim::Effect> effect_;
  std::unique_ptr<hostsim::ControlHost> control_;
};

}  // namespace cli

/*
 * Loads the module, opens an effect with its control host, then applies the key values and the
 * frame, reporting standard exceptions from loading, opening or setting values as CommandError.
 */
#include "arguments/control_session.h"

#include <exception>

#include "keyer/parameters.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

ControlSession::ControlSession(const Globals& globals, const KeyOptions& keys) {
  try {
    // Each object is built on the one before; members are destroyed in reverse.
    module_ = globals.LoadModule();
    effect_ = std::make_unique<hostsim::Effect>(*module_);
    control_ = std::make_unique<hostsim::ControlHost>(*effect_);
    effect_->Open();
  } catch (const std::exception& e) {
    throw CommandError{e.what()};
  }
  try {
    keyer::SetValues(*effect_, keys.Values());
  } catch (const std::exception& e) {
    throw CommandError{module_->Path() + ": its parameters are not Bandkey's (" + e.what() + ")"};
  }
  control_->SetFrame(keys.frameLeft, keys.frameTop);
}

ControlSession::~ControlSession() {
  if (effect_) effect_->Close();
}

}  // namespace cli

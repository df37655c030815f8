#include "control/event.h"

namespace bandkey {

// Placeholder until the control lands.
i32 HandleEventCommand(CallInRecord*, CallOutRecord*, ParamRecord**, PixelWorld*, ControlEvent*) {
  return ErrNone;
}

}  // namespace bandkey

// The custom control's event command: clicks, drags and draws.
#pragma once

#include "control/control_event.h"
#include "host/records.h"

namespace bandkey {

i32 HandleEventCommand(CallInRecord* in, CallOutRecord* out, ParamRecord** params,
                       PixelWorld* output, ControlEvent* event);

}  // namespace bandkey

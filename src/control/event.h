// The custom control's event command: clicks, drags and draws.
#pragma once

#include "bandkey/abi/control_event.h"
#include "bandkey/abi/records.h"

namespace bandkey {

// What a click started, kept in continuation slot 0 for the drags that follow.
enum DragMode : i64 {
  DragBand = 0,
  DragHandle = 1,
};

i32 HandleEventCommand(CallInRecord* in, CallOutRecord* out, ParamRecord** params,
                       PixelWorld* output, ControlEvent* event);

// True when the event is for this control: its context's window kind and its element are both
// the control's. Missing records count as another window's.
bool ConcernsControl(const ControlEvent* event);

void ClickEvent(ParamRecord** params, ControlEvent* event);
void DragEvent(ParamRecord** params, ControlEvent* event);
bool HitTestHandles(ParamRecord** params, ControlEvent* event);
bool HitTestBand(ParamRecord** params, ControlEvent* event);
void MoveHandle(ParamRecord** params, ControlEvent* event);
void MoveBand(ParamRecord** params, ControlEvent* event);

}  // namespace bandkey

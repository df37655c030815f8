/*
 * Acts as the host for an effect's custom control: one event record is filled in and sent to the
 * effect as a click, a drag or a draw. All three go through Send, which refits the frame, clears
 * old results and binds the drawing service to the thread for the call. A draw is also bracketed
 * by BeginEvent and EndEvent, so that what the effect leaves unbalanced becomes a note on it.
 * Fields not set again keep their values from the previous event.
 */
#include "hostsim/control.h"

namespace hostsim {

using namespace bandkey;

ControlHost::ControlHost(Effect& effect) : effect_(effect), drawing_(effect) {
  drawing_.Register();
  context_.WindowKind = ControlWindowKind;
  event_.Context = &contextPointer_;
  event_.ElementIndex = ControlElementIndex;
  SetFrame(0, 0);
}

ControlHost::~ControlHost() {
  drawing_.Unregister();
}

void ControlHost::SetFrame(std::int32_t left, std::int32_t top) {
  event_.Frame[0] = left;
  event_.Frame[1] = top;
  FitFrame();
}

const ParamRecord* ControlHost::Definition() const {
  for (const ParamDefinition& definition : effect_.Definitions())
    if (definition.record.Type == ParamTypeControl) return &definition.record;
  return nullptr;
}

std::int32_t ControlHost::Width() const {
  const ParamRecord* control = Definition();
  return control != nullptr ? control->UiWidth : 0;
}

std::int32_t ControlHost::Height() const {
  const ParamRecord* control = Definition();
  return control != nullptr ? control->UiHeight : 0;
}

void ControlHost::FitFrame() {
  // A host's frame at the far end of the 32-bit range wraps rather than overflows.
  const auto offset = [](std::int32_t from, std::int32_t by) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(from) +
                                     static_cast<std::uint32_t>(by));
  };
  // With left 10 and a control 200 wide, the right edge becomes 210. Without a control definition
  // the size is 0, so the frame is empty.
  event_.Frame[2] = offset(event_.Frame[0], Width());
  event_.Frame[3] = offset(event_.Frame[1], Height());
}

std::int32_t ControlHost::Send(std::int32_t kind) {
  FitFrame();
  event_.Kind = kind;
  event_.OutFlags = 0;
  // Cleared before the call, so that ChangedParams then reports this event's changes only.
  for (int i = 0; i < effect_.ParamCount(); ++i) effect_.Param(i).ChangeFlags = 0;
  // Has to live until the call returns: the suite functions find their service through it and
  // throw without it.
  DrawingBinding bind(&drawing_);
  return effect_.Call(HostCommand::Event, &event_);
}

std::int32_t ControlHost::Click(std::int32_t h, std::int32_t v) {
  event_.WhereH = h;
  event_.WhereV = v;
  event_.WantDrag = 0;
  return Send(EventClick);
}

std::int32_t ControlHost::Drag(std::int32_t h, std::int32_t v) {
  event_.WhereH = h;
  event_.WhereV = v;
  return Send(EventDrag);
}

std::int32_t ControlHost::DrawInto(DrawingBackEnd& backEnd, bool excusing) {
  FitFrame();
  drawing_.BeginEvent(&backEnd, event_.Context, event_.Frame);
  const std::int32_t code = Send(EventDraw);
  // Runs whatever code the effect returned, because EndEvent also empties the service for the next
  // draw.
  for (const Unbalanced& left : drawing_.EndEvent())
    if (!excusing || !left.keptByHost) effect_.Note("after a draw event: " + Describe(left));
  return code;
}

std::int32_t ControlHost::Draw(DrawingBackEnd& backEnd) {
  return DrawInto(backEnd, false);
}

std::int32_t ControlHost::DrawExcusingTheHost(DrawingBackEnd& backEnd) {
  return DrawInto(backEnd, true);
}

std::vector<int> ControlHost::ChangedParams() {
  std::vector<int> changed;
  for (int i = 0; i < effect_.ParamCount(); ++i)
    if (effect_.Param(i).ChangeFlags == ValueChanged) changed.push_back(i);
  return changed;
}

}  // namespace hostsim

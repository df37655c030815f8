#include "hostsim/control.h"

#include "host/parameters.h"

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
  // A host's frame at the far end of the 32-bit range wraps rather than overflows.
  event_.Frame[2] = static_cast<std::int32_t>(static_cast<std::uint32_t>(left) + ControlWidth);
  event_.Frame[3] = static_cast<std::int32_t>(static_cast<std::uint32_t>(top) + ControlHeight);
}

std::int32_t ControlHost::Send(std::int32_t kind) {
  event_.Kind = kind;
  event_.OutFlags = 0;
  for (int i = 0; i < ParamTotal; ++i) effect_.Param(i).ChangeFlags = 0;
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

std::int32_t ControlHost::Draw(DrawingBackEnd& backEnd) {
  drawing_.BeginEvent(&backEnd, event_.Context, event_.Frame);
  const std::int32_t code = Send(EventDraw);
  for (const auto& problem : drawing_.EndEvent()) effect_.Note("after a draw event: " + problem);
  return code;
}

std::vector<int> ControlHost::ChangedParams() {
  std::vector<int> changed;
  for (int i = 0; i < ParamTotal; ++i)
    if (effect_.Param(i).ChangeFlags == ValueChanged) changed.push_back(i);
  return changed;
}

}  // namespace hostsim

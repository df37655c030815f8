// A custom control as the host drives it: clicks, drag steps and draw events sent through the
// module's real Event command, with the drawing service serving each draw. The control's frame
// has the size its definition asks for; what the module keeps in the record's continuation
// slots is carried from event to event and never read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bandkey/abi/control_event.h"
#include "hostsim/drawing.h"
#include "hostsim/effect.h"

namespace hostsim {

class ControlHost {
 public:
  // Registers the drawing service's suites with the effect; the control's frame starts at (0, 0).
  explicit ControlHost(Effect& effect);
  ~ControlHost();
  ControlHost(const ControlHost&) = delete;
  ControlHost& operator=(const ControlHost&) = delete;

  // Where the frame's top-left corner lies; its size is the control's.
  void SetFrame(std::int32_t left, std::int32_t top);
  // The UiWidth and UiHeight of the first custom-control definition the effect received; 0
  // while there is none.
  std::int32_t Width() const;
  std::int32_t Height() const;
  bandkey::ControlEvent& Record() { return event_; }
  bandkey::EventContext& Context() { return context_; }
  // Makes the record's context handle null, or points it at a null context record.
  void SetContextHandle(bandkey::EventContext** handle) { event_.Context = handle; }
  bandkey::EventContext** ContextHandle() { return &contextPointer_; }
  DrawingService& Drawing() { return drawing_; }

  // Each clears the output flags and the parameters' change flags, as a host does per event.
  std::int32_t Click(std::int32_t h, std::int32_t v);
  // The continuation slots are carried over from the previous event.
  std::int32_t Drag(std::int32_t h, std::int32_t v);
  // A draw event into `backEnd`. Afterwards anything the module did not give back or undo is
  // noted as a problem of the effect.
  std::int32_t Draw(DrawingBackEnd& backEnd);
  // A draw event as Draw sends it, except that what the host's own failed calls kept is not held
  // against the module: an object whose release the host failed keeps its reference, and a failed
  // restore keeps its saved state (the module does not look at a restore's result).
  std::int32_t DrawExcusingTheHost(DrawingBackEnd& backEnd);
  // Sends the record as it is, with the given kind.
  std::int32_t Send(std::int32_t kind);

  bool Handled() const { return (event_.OutFlags & bandkey::EventHandled) != 0; }
  // The indices of the parameters whose change flag is set.
  std::vector<int> ChangedParams();

 private:
  const bandkey::ParamRecord* Definition() const;
  // The frame's right and bottom from its corner and the control's size at this event.
  void FitFrame();
  // A draw event; what it left undone is noted, unless `excusing` and the host kept it.
  std::int32_t DrawInto(DrawingBackEnd& backEnd, bool excusing);

  Effect& effect_;
  DrawingService drawing_;
  bandkey::EventContext context_{};
  bandkey::EventContext* contextPointer_ = &context_;
  bandkey::ControlEvent event_{};
};

}  // namespace hostsim

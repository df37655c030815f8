#include "control/event.h"

#include <algorithm>

#include "control/draw_event.h"
#include "control/layout.h"
#include "host/parameters.h"
#include "host/sequence.h"

namespace bandkey {

namespace {

// The continuation slots carry a gesture from its click to its drags: slot 0 the mode, the others
// as the mode has them.
constexpr int kModeSlot = 0;
constexpr int kBandPointerSlot = 1;
constexpr int kBandBlackSlot = 2;
constexpr int kBandWhiteSlot = 3;
constexpr int kHandleIndexSlot = 1;
constexpr int kHandlePointerSlot = 2;

// The drags write the key's sliders in place.
i32& KeySlider(ParamRecord** params, i32 index) {
  return params[index]->u.slider.Value;
}

void MarkChanged(ParamRecord** params, i32 index) {
  params[index]->ChangeFlags = ValueChanged;
}

// Pointer positions are carried as 16-bit values; their difference wraps as one.
i16 Difference16(i64 now, i64 before) {
  return static_cast<i16>(static_cast<i16>(now) - static_cast<i16>(before));
}

// Host values are unchecked 32-bit numbers: arithmetic on them is done wide, and what a drag
// writes back is kept to the sliders' range, whatever the host passed.
i32 KeepInRange(i64 value) {
  return static_cast<i32>(std::clamp<i64>(value, KeyValueMin, KeyValueMax));
}

i64 AddWrapping(i64 slot, i64 d) {
  return static_cast<i64>(static_cast<u64>(slot) + static_cast<u64>(d));
}

i64 NewHandleValue(const KeyValues& key, i32 handle, i64 v, i64 d) {
  const i64 b = key.blackPoint;
  const i64 w = key.whitePoint;
  switch (handle) {
    case HandleBlack: {
      const i64 n = v + d;
      if (n < 0) return 0;
      // Held one below the white point, but never below the slider's range: a white point of
      // 0 would otherwise give -1.
      return n < w ? n : std::max<i64>(w - 1, 0);
    }
    case HandleWhite: {
      const i64 n = v + d;
      if (n > KeyValueMax) return KeyValueMax;
      // Held one above the black point, within the range: a black point of 255 would give 256.
      return n > b ? n : std::min<i64>(b + 1, KeyValueMax);
    }
    case HandleBlackSoft: {
      // Moving the black softness handle left widens the softness.
      const i64 n = v - d;
      if (n < 0) return 0;
      return n > KeyValueMax ? KeyValueMax : n;
    }
    default: {
      const i64 n = v + d;
      if (n < 0) return 0;
      return n > KeyValueMax ? KeyValueMax : n;
    }
  }
}

}  // namespace

bool ConcernsControl(const ControlEvent* event) {
  if (event == nullptr || event->Context == nullptr || *event->Context == nullptr) return false;
  return (*event->Context)->WindowKind == ControlWindowKind &&
         event->ElementIndex == ControlElementIndex;
}

bool HitTestHandles(ParamRecord** params, ControlEvent* event) {
  const i32 h = event->WhereH;
  const i32 v = event->WhereV;
  for (i32 handle = HandleBlack; handle < HandleCount; ++handle) {
    if (!PointInRect(GetHandleHitRect(params, FrameLeft(*event), FrameTop(*event), handle), h, v))
      continue;
    event->WantDrag = 1;
    event->ContinuationSlots[kModeSlot] = DragHandle;
    event->ContinuationSlots[kHandleIndexSlot] = handle;
    event->ContinuationSlots[kHandlePointerSlot] = h;
    return true;
  }
  return false;
}

bool HitTestBand(ParamRecord** params, ControlEvent* event) {
  const i32 h = event->WhereH;
  if (!PointInRect(GetBandRect(params, FrameLeft(*event), FrameTop(*event)), h, event->WhereV))
    return false;
  event->WantDrag = 1;
  event->ContinuationSlots[kModeSlot] = DragBand;
  event->ContinuationSlots[kBandPointerSlot] = h;
  const KeyValues key = ReadKeyValues(params);
  event->ContinuationSlots[kBandBlackSlot] = key.blackPoint;
  event->ContinuationSlots[kBandWhiteSlot] = key.whitePoint;
  return true;
}

void ClickEvent(ParamRecord** params, ControlEvent* event) {
  if (!ConcernsControl(event)) return;
  if (HitTestHandles(params, event) || HitTestBand(params, event)) event->OutFlags |= EventHandled;
}

void MoveBand(ParamRecord** params, ControlEvent* event) {
  i64* slots = event->ContinuationSlots;
  const i32 h = event->WhereH;
  const i16 d = Difference16(h, slots[kBandPointerSlot]);
  slots[kBandPointerSlot] = h;
  slots[kBandBlackSlot] = AddWrapping(slots[kBandBlackSlot], d);
  slots[kBandWhiteSlot] = AddWrapping(slots[kBandWhiteSlot], d);
  const i64 b = static_cast<i32>(slots[kBandBlackSlot]);
  const i64 w = static_cast<i32>(slots[kBandWhiteSlot]);
  // The band stops, keeping its width, where its lower point reaches 0 or its upper point 255;
  // in an inverted band (black point above white point) the white point is the lower one.
  const i64 lower = std::min(b, w);
  const i64 upper = std::max(b, w);
  i64 shift = 0;
  if (lower < KeyValueMin)
    shift = KeyValueMin - lower;
  else if (upper > KeyValueMax)
    shift = KeyValueMax - upper;
  // Only a band wider than the range, from values a host gave outside it, loses width here.
  KeySlider(params, ParamBlackPoint) = KeepInRange(b + shift);
  KeySlider(params, ParamWhitePoint) = KeepInRange(w + shift);
  MarkChanged(params, ParamBlackPoint);
  MarkChanged(params, ParamWhitePoint);
  event->OutFlags |= EventHandled;
}

void MoveHandle(ParamRecord** params, ControlEvent* event) {
  i64* slots = event->ContinuationSlots;
  const i32 handle = static_cast<i32>(slots[kHandleIndexSlot]);
  // The slots come back from the host; an index that names no handle names no parameter.
  if (handle < HandleBlack || handle >= HandleCount) return;
  const i32 index = ParamBlackPoint + handle;
  const i32 h = event->WhereH;
  const i16 d = Difference16(h, slots[kHandlePointerSlot]);
  // The lower bound is 0 itself, not the frame's left.
  const bool withinBounds =
      h >= 0 && static_cast<i64>(h) <= static_cast<i64>(FrameLeft(*event)) + TrackWidth;
  i32& value = KeySlider(params, index);
  const i64 moved =
      withinBounds && d != 0 ? NewHandleValue(ReadKeyValues(params), handle, value, d) : value;
  // The value is reported changed even where it did not move, so a host's value outside the
  // range is brought into it.
  value = KeepInRange(moved);
  // Movement outside the bounds is dropped, not saved up.
  slots[kHandlePointerSlot] = h;
  MarkChanged(params, index);
  event->OutFlags |= EventHandled;
}

void DragEvent(ParamRecord** params, ControlEvent* event) {
  if (!ConcernsControl(event)) return;
  // Like every slot value, the mode is read back from the slot's low 32 bits.
  switch (static_cast<i32>(event->ContinuationSlots[kModeSlot])) {
    case DragHandle:
      MoveHandle(params, event);
      break;
    case DragBand:
      MoveBand(params, event);
      break;
    default:
      break;
  }
}

i32 HandleEventCommand(CallInRecord* in, CallOutRecord* out, ParamRecord** params, PixelWorld*,
                       ControlEvent* event) {
  if (event == nullptr) return ErrNone;
  i32 result = ErrNone;
  const bool makesStore = event->Kind == EventClick || event->Kind == EventDraw;
  if (in->SequenceData == nullptr && makesStore) {
    result = SetupSequenceData(in, out);
    if (result == ErrNone) in->SequenceData = out->SequenceData;
  }
  // Clicks and drags read and write the key parameters; without them there is nothing to move.
  const bool haveParams = params != nullptr;
  switch (event->Kind) {
    case EventClick:
      if (haveParams) ClickEvent(params, event);
      break;
    case EventDrag:
      if (haveParams) DragEvent(params, event);
      break;
    case EventDraw:
      // A drawing failure is the control's own: the command reports only the set-up.
      DrawEvent(in, out, params, event);
      break;
    default:
      break;
  }
  return result;
}

}  // namespace bandkey

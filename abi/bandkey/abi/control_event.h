// The host's event record for the custom control, and the context record behind it.
#pragma once

#include "bandkey/abi/records.h"

namespace bandkey {
inline namespace abi {

struct EventContext {
  i32 reserved0;
  i32 WindowKind;
};
static_assert(offsetof(EventContext, WindowKind) == 0x04);

enum ControlEventKind : i32 {
  EventClick = 2,
  EventDrag = 3,
  EventDraw = 4,
};

// Clicks, drags and draws concern the control only in this window kind and element.
inline constexpr i32 ControlWindowKind = 2;
inline constexpr i32 ControlElementIndex = 2;
inline constexpr u32 EventHandled = 1;

struct ControlEvent {
  EventContext** Context;  // handle of the context record
  i32 Kind;
  unsigned char reserved0[0x14 - 0x0c];
  i32 WhereH;
  i32 WhereV;
  unsigned char reserved1[0x28 - 0x1c];
  i64 ContinuationSlots[4];
  u8 WantDrag;
  unsigned char reserved2[0x54 - 0x49];
  i32 ElementIndex;
  i32 Frame[4];  // left, top, right, bottom
  unsigned char reserved3[0xcc - 0x68];
  u32 OutFlags;
};
static_assert(offsetof(ControlEvent, Context) == 0x00);
static_assert(offsetof(ControlEvent, Kind) == 0x08);
static_assert(offsetof(ControlEvent, WhereH) == 0x14);
static_assert(offsetof(ControlEvent, WhereV) == 0x18);
static_assert(offsetof(ControlEvent, ContinuationSlots) == 0x28);
static_assert(offsetof(ControlEvent, WantDrag) == 0x48);
static_assert(offsetof(ControlEvent, ElementIndex) == 0x54);
static_assert(offsetof(ControlEvent, Frame) == 0x58);
static_assert(offsetof(ControlEvent, OutFlags) == 0xcc);
static_assert(sizeof(ControlEvent) == 0xd0);

}  // namespace abi
}  // namespace bandkey

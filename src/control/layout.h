// The control's geometry, recomputed for every event from the frame's left and top and the four
// key parameters: track, handles and their hit squares, the band, its outlines, the histogram box.
#pragma once

#include "bandkey/abi/control_event.h"
#include "bandkey/abi/drawing_service.h"
#include "bandkey/abi/records.h"

namespace bandkey {

// Right and bottom are exclusive.
struct MacRect {
  i16 top;
  i16 left;
  i16 bottom;
  i16 right;
};
static_assert(offsetof(MacRect, top) == 0);
static_assert(offsetof(MacRect, left) == 2);
static_assert(offsetof(MacRect, bottom) == 4);
static_assert(offsetof(MacRect, right) == 6);
static_assert(sizeof(MacRect) == 8);

void MacSetRect(MacRect* rect, i16 left, i16 top, i16 right, i16 bottom);
void MacOffsetRect(MacRect* rect, i16 dh, i16 dv);
void MacInsetRect(MacRect* rect, i16 dh, i16 dv);
bool PointInRect(const MacRect& rect, i32 h, i32 v);

enum HandleIndex : i32 {
  HandleBlack = 0,
  HandleWhite = 1,
  HandleBlackSoft = 2,
  HandleWhiteSoft = 3,
};
inline constexpr i32 HandleCount = 4;

inline constexpr i32 HistogramWidth = 256;
inline constexpr i32 HistogramHeight = 64;
inline constexpr i32 TrackWidth = 256;

// The two numbers of the frame that every position is derived from.
inline i32 FrameLeft(const ControlEvent& event) {
  return event.Frame[0];
}
inline i32 FrameTop(const ControlEvent& event) {
  return event.Frame[1];
}

MacRect GetTrackRect(i32 left, i32 top);
MacRect GetHandleRect(ParamRecord** params, i32 left, i32 top, i32 handle);
MacRect GetHandleHitRect(ParamRecord** params, i32 left, i32 top, i32 handle);
MacRect GetBandRect(ParamRecord** params, i32 left, i32 top);

// Build the outline into `path`; the first failing path operation's code, else 0. A null path
// gets nothing and gives 0.
i32 AddBandOutline(ParamRecord** params, i32 left, i32 top,
                   const corvui::penrig::PathSuite* pathSuite, corvui::penrig::PathInterface* path);
// The `leftSide` of AddOuterOutline.
inline constexpr i32 OuterLeftPiece = 1;
inline constexpr i32 OuterRightPiece = 0;
i32 AddOuterOutline(ParamRecord** params, i32 left, i32 top, i32 leftSide,
                    const corvui::penrig::PathSuite* pathSuite,
                    corvui::penrig::PathInterface* path);

// The track grown by 3 on every side: the clip of the track drawing and the gradient's line.
corvui::penrig::IntRect GetTrackSurround(i32 left, i32 top);
corvcore::geom::PointT<float> GetHistogramOrigin(i32 left, i32 top);

}  // namespace bandkey

#include "control/layout.h"

#include <initializer_list>

#include "host/parameters.h"

namespace bandkey {

namespace {

using corvcore::geom::PointT;
using corvui::penrig::PathInterface;
using corvui::penrig::PathSuite;

constexpr i16 kMargin = 3;
constexpr i16 kTrackOffset = 74;
constexpr i16 kTrackWidth = TrackWidth;
constexpr i16 kTrackHeight = 15;
constexpr i16 kHandleHalf = 3;
constexpr i16 kHitMargin = 2;
constexpr i16 kUpperRow = 1;
constexpr i16 kLowerRow = 13;
// The lower row as the outlines form it: counted up from the track's bottom.
constexpr i16 kLowerRowAboveBottom = 2;
static_assert(kTrackHeight - kLowerRowAboveBottom == kLowerRow);
// The track's last column, at the key's largest value.
constexpr i16 kLastColumn = KeyValueMax;

// The size the control's definition gives the host holds all the control draws: the histogram
// and the track each fill the width between the margins, the histogram ends above the track's
// surround, and the surround and the lower handles' hit squares end above the bottom.
static_assert(ControlWidth == kMargin + kTrackWidth + kMargin);
static_assert(HistogramWidth == TrackWidth);
static_assert(kMargin + HistogramHeight <= kTrackOffset);
static_assert(kMargin + kTrackOffset + kTrackHeight + kMargin <= ControlHeight);
static_assert(kMargin + kTrackOffset + kLowerRow + kHandleHalf + kHitMargin <= ControlHeight);

// All rectangle arithmetic is on 16-bit values and wraps as the rectangle routines do.
constexpr i16 Wrap16(i64 value) {
  return static_cast<i16>(value);
}

struct HandlePoint {
  i16 x;
  i16 y;
};

// The key's values in the arithmetic of their use: 16-bit for rectangles, wrapping as the
// rectangle routines do, and 64-bit for outline points, so that sums of the unchecked host values
// cannot overflow.
template <class T>
struct KeyAs {
  T b;
  T w;
  T bs;
  T ws;
};

template <class T>
KeyAs<T> KeyOf(ParamRecord** params) {
  const KeyValues key = ReadKeyValues(params);
  return {static_cast<T>(key.blackPoint), static_cast<T>(key.whitePoint),
          static_cast<T>(key.blackSoftness), static_cast<T>(key.whiteSoftness)};
}

HandlePoint HandlePointOf(ParamRecord** params, i32 handle) {
  const auto [b, w, bs, ws] = KeyOf<i16>(params);
  switch (handle) {
    case HandleBlack:
      return {b, kUpperRow};
    case HandleWhite:
      return {Wrap16(w - 1), kUpperRow};
    case HandleBlackSoft:
      return {Wrap16(b - bs), kLowerRow};
    default:
      return {Wrap16(w + ws - 1), kLowerRow};
  }
}

i16 ClampToTrack(i16 value) {
  if (value < 0) return 0;
  if (value > kLastColumn) return kLastColumn;
  return value;
}

struct Outline {
  PointT<float> points[4];
};

i32 BuildOutline(const Outline& outline, const PathSuite* pathSuite, PathInterface* path) {
  if (path == nullptr) return ErrNone;
  if (i32 code = pathSuite->MoveTo(path, outline.points[0].x, outline.points[0].y)) return code;
  for (int i : {1, 2, 3, 0}) {
    if (i32 code = pathSuite->LineTo(path, outline.points[i].x, outline.points[i].y)) return code;
  }
  return pathSuite->ClosePath(path);
}

// Pixel-centre coordinates of the track's top-left pixel and the two rows the outlines use.
struct OutlineFrame {
  float x0;
  float upper;
  float lower;
};

OutlineFrame OutlineFrameOf(i32 left, i32 top) {
  const MacRect track = GetTrackRect(left, top);
  const float x0 = static_cast<float>(track.left) + 0.5f;
  const float y0 = static_cast<float>(track.top) + 0.5f;
  return {x0, y0 + static_cast<float>(kUpperRow),
          y0 + static_cast<float>(kTrackHeight) - static_cast<float>(kLowerRowAboveBottom)};
}

// Host values are 32-bit and unchecked: sums are formed wide so they cannot overflow.
float At(float x0, i64 offset) {
  return x0 + static_cast<float>(offset);
}

}  // namespace

void MacSetRect(MacRect* rect, i16 left, i16 top, i16 right, i16 bottom) {
  rect->left = left;
  rect->top = top;
  rect->right = right;
  rect->bottom = bottom;
}

void MacOffsetRect(MacRect* rect, i16 dh, i16 dv) {
  rect->left = Wrap16(rect->left + dh);
  rect->right = Wrap16(rect->right + dh);
  rect->top = Wrap16(rect->top + dv);
  rect->bottom = Wrap16(rect->bottom + dv);
}

void MacInsetRect(MacRect* rect, i16 dh, i16 dv) {
  rect->left = Wrap16(rect->left + dh);
  rect->top = Wrap16(rect->top + dv);
  rect->right = Wrap16(rect->right - dh);
  rect->bottom = Wrap16(rect->bottom - dv);
}

bool PointInRect(const MacRect& rect, i32 h, i32 v) {
  return rect.left <= h && h < rect.right && rect.top <= v && v < rect.bottom;
}

MacRect GetTrackRect(i32 left, i32 top) {
  const i16 l = Wrap16(left);
  const i16 t = Wrap16(top);
  MacRect rect;
  MacSetRect(&rect, l, Wrap16(t + kTrackOffset), Wrap16(l + kTrackWidth),
             Wrap16(t + kTrackOffset + kTrackHeight));
  MacOffsetRect(&rect, kMargin, kMargin);
  return rect;
}

MacRect GetHandleRect(ParamRecord** params, i32 left, i32 top, i32 handle) {
  const HandlePoint point = HandlePointOf(params, handle);
  const MacRect track = GetTrackRect(left, top);
  MacRect rect;
  MacSetRect(&rect, -kHandleHalf, -kHandleHalf, kHandleHalf, kHandleHalf);
  MacOffsetRect(&rect, point.x, point.y);
  MacOffsetRect(&rect, track.left, track.top);
  return rect;
}

MacRect GetHandleHitRect(ParamRecord** params, i32 left, i32 top, i32 handle) {
  MacRect rect = GetHandleRect(params, left, top, handle);
  MacInsetRect(&rect, -kHitMargin, -kHitMargin);
  return rect;
}

MacRect GetBandRect(ParamRecord** params, i32 left, i32 top) {
  const auto [b, w, bs, ws] = KeyOf<i16>(params);
  const i16 a = ClampToTrack(Wrap16(b - bs));
  const i16 c = ClampToTrack(Wrap16(kLastColumn - ws - w));
  MacRect rect = GetTrackRect(left, top);
  rect.left = Wrap16(rect.left + a);
  rect.right = Wrap16(rect.right - c);
  return rect;
}

i32 AddBandOutline(ParamRecord** params, i32 left, i32 top, const PathSuite* pathSuite,
                   PathInterface* path) {
  const auto [b, w, bs, ws] = KeyOf<i64>(params);
  const OutlineFrame f = OutlineFrameOf(left, top);
  const Outline band{{{At(f.x0, b - bs), f.lower},
                      {At(f.x0, b), f.upper},
                      {At(f.x0, w - 1), f.upper},
                      {At(f.x0, w + ws - 1), f.lower}}};
  return BuildOutline(band, pathSuite, path);
}

i32 AddOuterOutline(ParamRecord** params, i32 left, i32 top, i32 leftSide,
                    const PathSuite* pathSuite, PathInterface* path) {
  const auto [b, w, bs, ws] = KeyOf<i64>(params);
  const OutlineFrame f = OutlineFrameOf(left, top);
  const Outline leftPiece{
      {{f.x0, f.upper}, {At(f.x0, b), f.upper}, {At(f.x0, b - bs), f.lower}, {f.x0, f.lower}}};
  const Outline rightPiece{{{At(f.x0, kLastColumn), f.upper},
                            {At(f.x0, kLastColumn), f.lower},
                            {At(f.x0, w + ws), f.lower},
                            {At(f.x0, w), f.upper}}};
  return BuildOutline(leftSide != 0 ? leftPiece : rightPiece, pathSuite, path);
}

corvui::penrig::IntRect GetTrackSurround(i32 left, i32 top) {
  const MacRect track = GetTrackRect(left, top);
  return {track.left - kMargin, track.top - kMargin, (track.right - track.left) + 2 * kMargin,
          (track.bottom - track.top) + 2 * kMargin};
}

PointT<float> GetHistogramOrigin(i32 left, i32 top) {
  return {(static_cast<float>(left) + 0.5f) + static_cast<float>(kMargin),
          (static_cast<float>(top) + 0.5f) + static_cast<float>(kMargin)};
}

}  // namespace bandkey

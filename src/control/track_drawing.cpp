#include "control/draw_event.h"
#include "control/layout.h"
#include "control/wrappers.h"
#include "host/parameters.h"

namespace bandkey {

namespace {

using corvui::penrig::ColorRGBA;
using corvui::penrig::FloatRect;
using corvui::penrig::IntRect;
using corvui::penrig::LinearShaderInterface;
using corvui::penrig::PathInterface;
using corvui::penrig::SupplierInterface;
using corvui::penrig::SurfaceInterface;

constexpr ColorRGBA kGradientStart = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr ColorRGBA kGradientEnd = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr i32 kFillOption = 1;
constexpr u8 kThemedHandlesOption = 1;

// What every step of the track drawing works with.
struct Track {
  CallInRecord* in;
  CallOutRecord* out;
  ParamRecord** params;
  i32 left;
  i32 top;
  corvui::penrig::DrawRef drawRef;
  DrawingSuites* suites;
  SupplierInterface* supplier;
  SurfaceInterface* surface;
};

// The pen every outline is stroked with, and the gradient it is filled with (null: none).
struct Brush {
  PENRIG_PenP& pen;
  LinearShaderInterface* shader;
};

// Filled first, so that the outline stays on top of the gradient.
i32 FillAndStroke(const Track& track, const Brush& brush, PathInterface* path) {
  if (brush.shader != nullptr) track.surface->FillPathWithShader(brush.shader, path, kFillOption);
  return track.suites->SurfaceSuite->StrokePath(track.surface, brush.pen.Get(), path);
}

i32 DrawOuterPiece(const Track& track, const Brush& brush, i32 leftSide, PathInterface* path) {
  if (i32 code = AddOuterOutline(track.params, track.left, track.top, leftSide,
                                 track.suites->PathSuite, path))
    return code;
  return FillAndStroke(track, brush, path);
}

i32 DrawOutlines(const Track& track, const Brush& brush) {
  const corvui::penrig::SupplierSuite* suppliers = track.suites->SupplierSuite;
  if (ReadInvert(track.params)) {
    // Both pieces are held until both are drawn, and given back the right piece first.
    PENRIG_PathP leftPiece(suppliers, track.supplier);
    i32 code = DrawOuterPiece(track, brush, OuterLeftPiece, leftPiece.Get());
    if (code == ErrNone) {
      PENRIG_PathP rightPiece(suppliers, track.supplier);
      code = rightPiece.EndWith(DrawOuterPiece(track, brush, OuterRightPiece, rightPiece.Get()));
    }
    return leftPiece.EndWith(code);
  }
  PENRIG_PathP band(suppliers, track.supplier);
  i32 code =
      AddBandOutline(track.params, track.left, track.top, track.suites->PathSuite, band.Get());
  if (code == ErrNone) code = FillAndStroke(track, brush, band.Get());
  return band.EndWith(code);
}

// All four squares go to the host's theme in one path and one call.
i32 DrawHandles(const Track& track) {
  PENRIG_PathP handles(track.suites->SupplierSuite, track.supplier);
  i32 code = ErrNone;
  for (i32 handle = HandleBlack; handle < HandleCount && code == ErrNone; ++handle) {
    const MacRect r = GetHandleRect(track.params, track.left, track.top, handle);
    const FloatRect square{static_cast<float>(r.left), static_cast<float>(r.top),
                           static_cast<float>(r.right - r.left),
                           static_cast<float>(r.bottom - r.top)};
    code = track.suites->PathSuite->AddRectangle(handles.Get(), &square);
  }
  if (code == ErrNone)
    code = DrawThemedPath(track.in, track.out, track.drawRef, handles.Get(), kThemedHandlesOption);
  return handles.EndWith(code);
}

// What is drawn in the surface's saved state and under the clip. The guards and the shader end
// when this returns, in the reverse order of their set-up: shader, flag, state.
i32 DrawClipped(const Track& track, PENRIG_PenP& pen) {
  SurfaceStateScope state(track.suites->SurfaceSuite, track.surface);
  const IntRect clip = GetTrackSurround(track.left, track.top);
  if (i32 code = track.suites->SurfaceSuite->ClipToRect(track.surface, track.supplier, &clip))
    return code;
  SupplierFlagScope flag(track.supplier);
  const bool shaders = track.supplier->ShadersAvailable();
  LinearShaderP shader;
  if (shaders) {
    const float baseline = static_cast<float>(clip.y + clip.height);
    shader.Create(track.supplier, {static_cast<float>(clip.x), baseline},
                  {static_cast<float>(clip.x + clip.width), baseline}, kGradientStart,
                  kGradientEnd);
  }

  if (i32 code = DrawOutlines(track, {pen, shaders ? shader.Get() : nullptr})) return code;
  return DrawHandles(track);
}

}  // namespace

i32 DrawTrackAndHandles(CallInRecord* in, CallOutRecord* out, ParamRecord** params,
                        ControlEvent* event, corvui::penrig::DrawRef drawRef,
                        DrawingSuites* suites) {
  Track track{in,     out,     params, FrameLeft(*event), FrameTop(*event), drawRef,
              suites, nullptr, nullptr};
  if (i32 code = GetSupplierAndSurface(suites, drawRef, &track.supplier, &track.surface))
    return code;

  // The pen is given back last, after the surface's state: by its end when all went well, so
  // that a failed release is thrown there and not tried again.
  PENRIG_PenP pen(suites->SupplierSuite, track.supplier, ThemeForegroundColour, PenWidth);
  if (const i32 code = DrawClipped(track, pen)) return pen.EndWith(code);
  return ErrNone;
}

}  // namespace bandkey

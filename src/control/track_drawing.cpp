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
using corvui::penrig::LinearShaderP;
using corvui::penrig::PathInterface;
using corvui::penrig::SupplierInterface;
using corvui::penrig::SurfaceInterface;

constexpr ColorRGBA kGradientStart = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr ColorRGBA kGradientEnd = {1.0f, 1.0f, 1.0f, 1.0f};

// Where the outlines are drawn and with what; the shader is null when there is no gradient.
struct OutlineTarget {
  DrawingSuites* suites;
  SurfaceInterface* surface;
  PENRIG_PenP& pen;
  LinearShaderInterface* shader;
};

// Filled first, so that the outline stays on top of the gradient.
void FillAndStroke(const OutlineTarget& target, PathInterface* path) {
  if (target.shader != nullptr) target.surface->FillPathWithShader(target.shader, path, 1);
  ThrowIfFailed(target.suites->SurfaceSuite->StrokePath(target.surface, target.pen.Get(), path));
}

void DrawOutlines(const OutlineTarget& target, SupplierInterface* supplier, ParamRecord** params,
                  i32 left, i32 top) {
  const corvui::penrig::SupplierSuite* suppliers = target.suites->SupplierSuite;
  const corvui::penrig::PathSuite* paths = target.suites->PathSuite;
  if (ReadInvert(params)) {
    PENRIG_PathP leftPiece(suppliers, supplier);
    ThrowIfFailed(AddOuterOutline(params, left, top, 1, paths, leftPiece.Get()));
    FillAndStroke(target, leftPiece.Get());
    PENRIG_PathP rightPiece(suppliers, supplier);
    ThrowIfFailed(AddOuterOutline(params, left, top, 0, paths, rightPiece.Get()));
    FillAndStroke(target, rightPiece.Get());
    rightPiece.Release();
    leftPiece.Release();
    return;
  }
  PENRIG_PathP band(suppliers, supplier);
  ThrowIfFailed(AddBandOutline(params, left, top, paths, band.Get()));
  FillAndStroke(target, band.Get());
  band.Release();
}

// All four squares go to the host's theme in one path and one call.
void DrawHandles(CallInRecord* in, CallOutRecord* out, ParamRecord** params, i32 left, i32 top,
                 corvui::penrig::DrawRef drawRef, DrawingSuites* suites,
                 SupplierInterface* supplier) {
  PENRIG_PathP handles(suites->SupplierSuite, supplier);
  for (i32 handle = HandleBlack; handle < HandleCount; ++handle) {
    const MacRect r = GetHandleRect(params, left, top, handle);
    const FloatRect square{static_cast<float>(r.left), static_cast<float>(r.top),
                           static_cast<float>(r.right - r.left),
                           static_cast<float>(r.bottom - r.top)};
    ThrowIfFailed(suites->PathSuite->AddRectangle(handles.Get(), &square));
  }
  ThrowIfFailed(DrawThemedPath(in, out, drawRef, handles.Get(), 1));
  handles.Release();
}

}  // namespace

void DrawTrackAndHandles(CallInRecord* in, CallOutRecord* out, ParamRecord** params,
                         ControlEvent* event, corvui::penrig::DrawRef drawRef,
                         DrawingSuites* suites) {
  const i32 left = event->Frame[0];
  const i32 top = event->Frame[1];
  SupplierInterface* supplier = nullptr;
  SurfaceInterface* surface = nullptr;
  ThrowIfFailed(suites->DrawSuite->GetSupplier(drawRef, &supplier));
  ThrowIfFailed(suites->DrawSuite->GetSurface(drawRef, &surface));

  // Declared in set-up order, so that they end in the reverse: shader, flag, state, pen.
  PENRIG_PenP pen(suites->SupplierSuite, supplier, ThemeForegroundColour, 1.0f);
  SurfaceStateScope state(suites->SurfaceSuite, surface);
  const IntRect clip = GetTrackSurround(left, top);
  ThrowIfFailed(suites->SurfaceSuite->ClipToRect(surface, supplier, &clip));
  SupplierFlagScope flag(supplier);
  const bool shaders = supplier->ShadersAvailable();
  LinearShaderP shader;
  if (shaders) {
    const float baseline = static_cast<float>(clip.y + clip.height);
    shader.Create(supplier, {static_cast<float>(clip.x), baseline},
                  {static_cast<float>(clip.x + clip.width), baseline}, kGradientStart,
                  kGradientEnd);
  }

  const OutlineTarget target{suites, surface, pen, shaders ? shader.Get() : nullptr};
  DrawOutlines(target, supplier, params, left, top);
  DrawHandles(in, out, params, left, top, drawRef, suites, supplier);

  shader.Reset(nullptr);
}

}  // namespace bandkey

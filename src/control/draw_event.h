// The control's draw event, the theme colour it draws with, and the host suites it draws through.
#pragma once

#include "bandkey/abi/control_event.h"
#include "bandkey/abi/drawing_service.h"
#include "bandkey/abi/records.h"
#include "control/suites.h"
#include "host/sequence.h"

namespace bandkey {

// The theme's foreground colour as last read by a draw event on this thread; opaque black before
// the first.
extern thread_local corvui::penrig::ColorRGBA ThemeForegroundColour;
// The width of every pen the control draws with.
inline constexpr float PenWidth = 1.0f;

i32 DrawEvent(CallInRecord* in, CallOutRecord* out, ParamRecord** params, ControlEvent* event);

i32 GetDrawRef(CallInRecord* in, CallOutRecord* out, EventContext** context,
               corvui::penrig::DrawRef* drawRef);
// Each colour may be null and is then not asked for.
i32 QueryThemeColours(CallInRecord* in, CallOutRecord* out, corvui::penrig::ColorRGBA* foreground,
                      corvui::penrig::ColorRGBA* applicationColour,
                      corvui::penrig::ColorRGBA* secondColour);
i32 DrawThemedPath(CallInRecord* in, CallOutRecord* out, corvui::penrig::DrawRef drawRef,
                   corvui::penrig::PathInterface* path, u8 option);

// The event's supplier and surface, which the drawing uses and does not own.
i32 GetSupplierAndSurface(const DrawingSuites* suites, corvui::penrig::DrawRef drawRef,
                          corvui::penrig::SupplierInterface** supplier,
                          corvui::penrig::SurfaceInterface** surface);

// Both give the code of the first of their own calls that fails, or 0. A failure of a pen or path
// wrapper or of the surface-state guard is thrown by it as a PENRIG_Exception.
i32 DrawHistogram(ControlEvent* event, HistogramStore* store, corvui::penrig::DrawRef drawRef,
                  DrawingSuites* suites);
i32 DrawTrackAndHandles(CallInRecord* in, CallOutRecord* out, ParamRecord** params,
                        ControlEvent* event, corvui::penrig::DrawRef drawRef,
                        DrawingSuites* suites);

}  // namespace bandkey

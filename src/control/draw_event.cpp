/*
 * Carries one draw request from the host to the control's drawing: it obtains the drawing suites,
 * the event's draw reference and the theme's foreground colour, then draws the histogram and after
 * it the track with its handles. Results travel as codes, with 0 for success, and the first
 * failure ends the sequence. The theme, application and custom UI suites are borrowed for a single
 * call and given back before it returns, so their pointers must not be kept.
 */
#include "control/draw_event.h"

#include <limits>

#include "bandkey/abi/host_functions.h"
#include "bandkey/abi/ui_suites.h"
#include "control/event.h"

namespace bandkey {

using corvui::penrig::ColorRGBA;
using corvui::penrig::DrawRef;

// One per thread: two instances may draw at once on two host threads. Nothing is lost by it, as
// every draw event writes the colour before any of its pens reads it.
thread_local ColorRGBA ThemeForegroundColour = {0.0f, 0.0f, 0.0f, 1.0f};

namespace {

// Runs one drawing function. The failures of its own calls come back as its code; what the
// wrappers throw is an exception, and the host's translator turns exceptions into codes.
template <class Draw>
i32 Caught(Draw draw) {
  try {
    return draw();
  } catch (std::exception& exception) {
    return static_cast<i32>(Zed_TranslateAndReportException(exception));
  }
}

// The host hands back an untyped table and the cast checks nothing, so name and version must be
// the ones that belong to Suite. The pointer is written whatever the code, which lets a caller
// test either.
template <class Suite>
i32 AcquireSuite(CallInRecord* in, CallOutRecord* out, const char* name, i32 version,
                 const Suite** suite) {
  const void* table = nullptr;
  const i32 code = AcquireHostSuite(in, out, name, version, nullptr, &table);
  *suite = static_cast<const Suite*>(table);
  return code;
}

i32 DrawWithSuites(CallInRecord* in, CallOutRecord* out, ParamRecord** params, ControlEvent* event,
                   DrawingSuites* suites) {
  DrawRef drawRef = nullptr;
  i32 code = GetDrawRef(in, out, event->Context, &drawRef);
  // The two null arguments limit the query to the foreground, so the application suite is not
  // acquired for a draw.
  if (code == ErrNone) code = QueryThemeColours(in, out, &ThemeForegroundColour, nullptr, nullptr);
  HistogramStore* store = StoreOf(in->SequenceData);
  // An event for another window or element, a missing store or missing parameters draws nothing
  // and still returns ErrNone; another code here comes from the two queries above.
  if (!ConcernsControl(event) || code != ErrNone || store == nullptr || params == nullptr)
    return code;
  code = Caught([&] { return DrawHistogram(event, store, drawRef, suites); });
  if (code != ErrNone) return code;
  return Caught([&] { return DrawTrackAndHandles(in, out, params, event, drawRef, suites); });
}

}  // namespace

i32 DrawEvent(CallInRecord* in, CallOutRecord* out, ParamRecord** params, ControlEvent* event) {
  // The suites are reached through scope, so it has to live until DrawWithSuites has returned.
  DrawingSuitesScope scope(in, out);
  if (scope.Code() != ErrNone) return scope.Code();
  return DrawWithSuites(in, out, params, event, scope.Suites());
}

i32 GetSupplierAndSurface(const DrawingSuites* suites, DrawRef drawRef,
                          corvui::penrig::SupplierInterface** supplier,
                          corvui::penrig::SurfaceInterface** surface) {
  // A nonzero code means failure, and the surface is then not asked for.
  if (i32 code = suites->DrawSuite->GetSupplier(drawRef, supplier)) return code;
  return suites->DrawSuite->GetSurface(drawRef, surface);
}

i32 GetDrawRef(CallInRecord* in, CallOutRecord* out, EventContext** context, DrawRef* drawRef) {
  const CustomUISuite* suite = nullptr;
  if (i32 code = AcquireSuite(in, out, CustomUISuiteName, CustomUISuiteVersion, &suite))
    return code;
  // The code is held rather than returned at once, so that the suite is released after a failure
  // too.
  const i32 code = suite->GetDrawingReference(context, drawRef);
  ReleaseHostSuite(in, out, CustomUISuiteName, CustomUISuiteVersion, nullptr);
  return code;
}

i32 QueryThemeColours(CallInRecord* in, CallOutRecord* out, ColorRGBA* foreground,
                      ColorRGBA* applicationColour, ColorRGBA* secondColour) {
  const ThemeSuite* theme = nullptr;
  i32 code = AcquireSuite(in, out, ThemeSuiteName, ThemeSuiteVersion, &theme);
  if (theme != nullptr) {
    if (foreground != nullptr) code = theme->GetForegroundColour(foreground);
    // Skipped when the foreground query failed, so that the earlier code is the one reported.
    if (secondColour != nullptr && code == ErrNone) code = theme->GetSecondColour(secondColour);
    ReleaseHostSuite(in, out, ThemeSuiteName, ThemeSuiteVersion, nullptr);
  }
  if (applicationColour == nullptr || code != ErrNone) return code;

  const AppSuite* app = nullptr;
  code = AcquireSuite(in, out, AppSuiteName, AppSuiteVersion, &app);
  // Without a table there is nothing to release, and the caller's colour stays as it was.
  if (app == nullptr) return code;
  AppColour16 components{0, 0, 0};
  code = app->GetApplicationColour(&components);
  // Maps the 16-bit components onto 0 to 1: 65535 becomes about 1.0 and 32768 about 0.5.
  constexpr float kScale = static_cast<float>(1.0 / std::numeric_limits<u16>::max());
  *applicationColour = {static_cast<float>(components.red) * kScale,
                        static_cast<float>(components.green) * kScale,
                        static_cast<float>(components.blue) * kScale, 1.0f};
  ReleaseHostSuite(in, out, AppSuiteName, AppSuiteVersion, nullptr);
  return code;
}

i32 DrawThemedPath(CallInRecord* in, CallOutRecord* out, DrawRef drawRef,
                   corvui::penrig::PathInterface* path, u8 option) {
  const ThemeSuite* theme = nullptr;
  if (i32 code = AcquireSuite(in, out, ThemeSuiteName, ThemeSuiteVersion, &theme)) return code;
  const i32 code = theme->DrawThemedPath(drawRef, path, option);
  ReleaseHostSuite(in, out, ThemeSuiteName, ThemeSuiteVersion, nullptr);
  return code;
}

}  // namespace bandkey

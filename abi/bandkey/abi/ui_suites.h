// The host suites that the draw event uses besides the drawing service: the custom-control
// suite that hands out the drawing reference, the theme suite and the application suite.
#pragma once

#include "bandkey/abi/control_event.h"
#include "bandkey/abi/drawing_service.h"

namespace bandkey {
inline namespace abi {

inline constexpr const char* CustomUISuiteName = "PF Effect Custom UI Suite";
inline constexpr i32 CustomUISuiteVersion = 1;
inline constexpr const char* ThemeSuiteName = "PF Effect Custom UI Overlay Theme Suite";
inline constexpr i32 ThemeSuiteVersion = 1;
inline constexpr const char* AppSuiteName = "PF QZ App Suite";
inline constexpr i32 AppSuiteVersion = 6;

struct CustomUISuite {
  i32 (*GetDrawingReference)(EventContext** context, corvui::penrig::DrawRef* drawRef);
};
static_assert(offsetof(CustomUISuite, GetDrawingReference) == 0 * 8);

struct ThemeSuite {
  i32 (*GetForegroundColour)(corvui::penrig::ColorRGBA* colour);
  i32 (*GetSecondColour)(corvui::penrig::ColorRGBA* colour);
  void* reserved2[4];
  i32 (*DrawThemedPath)(corvui::penrig::DrawRef drawRef, corvui::penrig::PathInterface* path,
                        u8 option);
};
static_assert(offsetof(ThemeSuite, GetForegroundColour) == 0 * 8);
static_assert(offsetof(ThemeSuite, GetSecondColour) == 1 * 8);
static_assert(offsetof(ThemeSuite, DrawThemedPath) == 6 * 8);

struct AppColour16 {
  u16 red;
  u16 green;
  u16 blue;
};
static_assert(sizeof(AppColour16) == 6);

struct AppSuite {
  i32 (*GetApplicationColour)(AppColour16* colour);
};
static_assert(offsetof(AppSuite, GetApplicationColour) == 0 * 8);

}  // namespace abi
}  // namespace bandkey

// Host suites by name and version, with the user's message when one is missing, and the four
// suites of the drawing service held together for one draw event.
#pragma once

#include "bandkey/abi/drawing_service.h"
#include "bandkey/abi/records.h"

namespace bandkey {

struct DrawingSuites {
  const corvui::penrig::DrawSuite* DrawSuite;
  const corvui::penrig::SupplierSuite* SupplierSuite;
  const corvui::penrig::SurfaceSuite* SurfaceSuite;
  const corvui::penrig::PathSuite* PathSuite;
};
static_assert(offsetof(DrawingSuites, DrawSuite) == 0);
static_assert(offsetof(DrawingSuites, SupplierSuite) == 8);
static_assert(offsetof(DrawingSuites, SurfaceSuite) == 16);
static_assert(offsetof(DrawingSuites, PathSuite) == 24);
static_assert(sizeof(DrawingSuites) == 32);

inline constexpr const char* AcquireFailedMessage = "Not able to acquire QZFX Suite.";
inline constexpr const char* ReleaseFailedMessage = "Not able to release QZFX Suite.";
inline constexpr const char* NullSuitesMessage =
    "NULL suite pointer passed to QZFX_AcquirePenrigSuites";

// `message` replaces the default failure text when it is not null.
i32 AcquireHostSuite(CallInRecord* in, CallOutRecord* out, const char* name, i32 version,
                     const char* message, const void** suite);
i32 ReleaseHostSuite(CallInRecord* in, CallOutRecord* out, const char* name, i32 version,
                     const char* message);

// On a failure part-way, the suites already acquired are given back and their members cleared.
i32 QZFX_AcquirePenrigSuites(CallInRecord* in, CallOutRecord* out, DrawingSuites* suites);
i32 ReleasePenrigSuites(CallInRecord* in, CallOutRecord* out);

// Holds the drawing service for one draw event. A scope whose acquisition failed holds nothing
// and gives nothing back at its end; Code() tells which.
class DrawingSuitesScope {
 public:
  DrawingSuitesScope(CallInRecord* in, CallOutRecord* out);
  ~DrawingSuitesScope();
  DrawingSuitesScope(const DrawingSuitesScope&) = delete;
  DrawingSuitesScope& operator=(const DrawingSuitesScope&) = delete;

  // The acquisition's code: 0 when the suites are held.
  i32 Code() const { return code_; }
  DrawingSuites* Suites() { return &suites_; }

 private:
  DrawingSuites suites_{};
  CallInRecord* in_;
  CallOutRecord* out_;
  i32 code_;
};

}  // namespace bandkey

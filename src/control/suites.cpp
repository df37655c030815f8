/*
 * Borrows suites from the host through the BasicSuites table of the call and gives them back by
 * the same name and version. A suite that does not come back turns into ErrSuiteUnavailable and a
 * message in the out record. The drawing suites are taken as a group, all or none, and the scope
 * class ties that group to a C++ scope, releasing in its destructor only what its constructor
 * fully acquired.
 */
#include "control/suites.h"

#include <iterator>

namespace bandkey {

namespace {

using corvui::penrig::DrawingSuiteVersion;

// The order is shared with QZFX_AcquirePenrigSuites, which casts each acquired pointer by its
// position here. Moving a name without moving its cast would give a suite the wrong type.
constexpr const char* kDrawingSuiteNames[] = {
    corvui::penrig::DrawSuiteName, corvui::penrig::SupplierSuiteName,
    corvui::penrig::SurfaceSuiteName, corvui::penrig::PathSuiteName};
constexpr int kDrawingSuiteCount = static_cast<int>(std::size(kDrawingSuiteNames));

// Without Utilities the flag is still set, but no text is written.
void ShowMessage(const CallInRecord* in, CallOutRecord* out, const char* message) {
  out->Flags |= FlagShowMessage;
  if (in->Utilities != nullptr) in->Utilities->CopyString(out->ReturnMessage, message);
}

// The host's own code is not looked at: a suite came back or it did not.
bool Acquire(const CallInRecord* in, const char* name, i32 version, const void** suite) {
  *suite = nullptr;
  if (in->BasicSuites == nullptr) return false;
  in->BasicSuites->AcquireSuite(name, version, suite);
  // The pointer was cleared first, so a call that wrote nothing counts as a failure.
  return *suite != nullptr;
}

}  // namespace

i32 AcquireHostSuite(CallInRecord* in, CallOutRecord* out, const char* name, i32 version,
                     const char* message, const void** suite) {
  if (Acquire(in, name, version, suite)) return ErrNone;
  ShowMessage(in, out, message != nullptr ? message : AcquireFailedMessage);
  return ErrSuiteUnavailable;
}

i32 ReleaseHostSuite(CallInRecord* in, CallOutRecord* out, const char* name, i32 version,
                     const char* message) {
  if (in->BasicSuites != nullptr) {
    in->BasicSuites->ReleaseSuite(name, version);
    return ErrNone;
  }
  ShowMessage(in, out, message != nullptr ? message : ReleaseFailedMessage);
  return ErrSuiteUnavailable;
}

i32 QZFX_AcquirePenrigSuites(CallInRecord* in, CallOutRecord* out, DrawingSuites* suites) {
  if (suites == nullptr) {
    ShowMessage(in, out, NullSuitesMessage);
    return ErrNullSuitePointer;
  }
  const void* acquired[kDrawingSuiteCount] = {};
  for (int i = 0; i < kDrawingSuiteCount; ++i) {
    // A failure at i = 2 gives back suites 0 and 1. With a null BasicSuites the failure comes at i
    // = 0, so the loop below never runs on the null pointer.
    if (Acquire(in, kDrawingSuiteNames[i], DrawingSuiteVersion, &acquired[i])) continue;
    // Nobody releases a scope that never began: give back what this call took.
    for (int j = 0; j < i; ++j)
      in->BasicSuites->ReleaseSuite(kDrawingSuiteNames[j], DrawingSuiteVersion);
    *suites = {};
    ShowMessage(in, out, AcquireFailedMessage);
    return ErrSuiteUnavailable;
  }
  suites->DrawSuite = static_cast<const corvui::penrig::DrawSuite*>(acquired[0]);
  suites->SupplierSuite = static_cast<const corvui::penrig::SupplierSuite*>(acquired[1]);
  suites->SurfaceSuite = static_cast<const corvui::penrig::SurfaceSuite*>(acquired[2]);
  suites->PathSuite = static_cast<const corvui::penrig::PathSuite*>(acquired[3]);
  return ErrNone;
}

i32 ReleasePenrigSuites(CallInRecord* in, CallOutRecord* out) {
  for (const char* name : kDrawingSuiteNames) {
    if (in->BasicSuites != nullptr)
      in->BasicSuites->ReleaseSuite(name, DrawingSuiteVersion);
    else
      ShowMessage(in, out, ReleaseFailedMessage);
  }
  return ErrNone;
}

// The header declares suites_ before code_, so it is already zeroed when its address is passed
// here.
DrawingSuitesScope::DrawingSuitesScope(CallInRecord* in, CallOutRecord* out)
    : in_(in), out_(out), code_(QZFX_AcquirePenrigSuites(in, out, &suites_)) {}

DrawingSuitesScope::~DrawingSuitesScope() {
  if (code_ == ErrNone) ReleasePenrigSuites(in_, out_);
}

}  // namespace bandkey

// Fault injection: any host call that returns a code can fail at its Nth call. Each such call is
// a HostCall, named once in kHostCallNames as the trace names it; a plan given by name is refused
// for a name outside the table, in every build, so that a misspelt plan cannot pass unseen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bandkey/abi/drawing_service.h"
#include "bandkey/abi/ui_suites.h"

namespace hostsim {

// The calls a plan can make fail, in the order of kHostCallNames.
//
// The calls whose result the module does not look at (closing the string table, locking,
// unlocking and freeing a handle, formatting and copying a string, releasing a suite) do their
// work and then report the failure: the module must carry on as if they had succeeded.
enum class HostCall : std::uint8_t {
  AddParameter,
  ReportProgress,
  RegisterControl,
  OpenStringTable,
  CloseStringTable,
  NewHandle,
  LockHandle,
  UnlockHandle,
  DisposeHandle,
  FormatString,
  CopyString,
  DrawGetSupplier,
  DrawGetSurface,
  SupplierNewPen,
  SupplierNewPath,
  SupplierRetainRef,
  SupplierReleaseRef,
  SurfaceSaveState,
  SurfaceRestoreState,
  SurfaceStrokePath,
  SurfaceClipToRect,
  SurfaceFillPathWithShader,
  PathMoveTo,
  PathLineTo,
  PathAddRectangle,
  PathClosePath,
  CustomUIGetDrawingReference,
  ThemeGetForegroundColour,
  ThemeGetSecondColour,
  ThemeDrawThemedPath,
  AppGetApplicationColour,
  // Acquiring and releasing each suite of kInterfaceSuites, in its order.
  AcquireDrawSuite,
  AcquireSupplierSuite,
  AcquireSurfaceSuite,
  AcquirePathSuite,
  AcquireCustomUISuite,
  AcquireThemeSuite,
  AcquireAppSuite,
  ReleaseDrawSuite,
  ReleaseSupplierSuite,
  ReleaseSurfaceSuite,
  ReleasePathSuite,
  ReleaseCustomUISuite,
  ReleaseThemeSuite,
  ReleaseAppSuite,
};

inline constexpr std::size_t kHostCallCount =
    static_cast<std::size_t>(HostCall::ReleaseAppSuite) + 1;

inline constexpr std::string_view kAcquireSuitePrefix = "AcquireSuite:";
inline constexpr std::string_view kReleaseSuitePrefix = "ReleaseSuite:";

// The suites of the host interface, the only ones whose acquisition and release a plan can fail.
inline constexpr std::string_view kInterfaceSuites[] = {
    corvui::penrig::DrawSuiteName,
    corvui::penrig::SupplierSuiteName,
    corvui::penrig::SurfaceSuiteName,
    corvui::penrig::PathSuiteName,
    bandkey::CustomUISuiteName,
    bandkey::ThemeSuiteName,
    bandkey::AppSuiteName,
};

struct HostCallName {
  HostCall call;
  std::string_view name;
};

// The one name of each call, as plans and the trace name it. A suite's acquisition is named
// "AcquireSuite:" and the suite's name, its release "ReleaseSuite:" and the name.
inline constexpr HostCallName kHostCallNames[] = {
    {HostCall::AddParameter, "AddParameter"},
    {HostCall::ReportProgress, "ReportProgress"},
    {HostCall::RegisterControl, "RegisterControl"},
    {HostCall::OpenStringTable, "OpenStringTable"},
    {HostCall::CloseStringTable, "CloseStringTable"},
    {HostCall::NewHandle, "NewHandle"},
    {HostCall::LockHandle, "LockHandle"},
    {HostCall::UnlockHandle, "UnlockHandle"},
    {HostCall::DisposeHandle, "DisposeHandle"},
    {HostCall::FormatString, "FormatString"},
    {HostCall::CopyString, "CopyString"},
    {HostCall::DrawGetSupplier, "Draw.GetSupplier"},
    {HostCall::DrawGetSurface, "Draw.GetSurface"},
    {HostCall::SupplierNewPen, "Supplier.NewPen"},
    {HostCall::SupplierNewPath, "Supplier.NewPath"},
    {HostCall::SupplierRetainRef, "Supplier.RetainRef"},
    {HostCall::SupplierReleaseRef, "Supplier.ReleaseRef"},
    {HostCall::SurfaceSaveState, "Surface.SaveState"},
    {HostCall::SurfaceRestoreState, "Surface.RestoreState"},
    {HostCall::SurfaceStrokePath, "Surface.StrokePath"},
    {HostCall::SurfaceClipToRect, "Surface.ClipToRect"},
    {HostCall::SurfaceFillPathWithShader, "Surface.FillPathWithShader"},
    {HostCall::PathMoveTo, "Path.MoveTo"},
    {HostCall::PathLineTo, "Path.LineTo"},
    {HostCall::PathAddRectangle, "Path.AddRectangle"},
    {HostCall::PathClosePath, "Path.ClosePath"},
    {HostCall::CustomUIGetDrawingReference, "CustomUI.GetDrawingReference"},
    {HostCall::ThemeGetForegroundColour, "Theme.GetForegroundColour"},
    {HostCall::ThemeGetSecondColour, "Theme.GetSecondColour"},
    {HostCall::ThemeDrawThemedPath, "Theme.DrawThemedPath"},
    {HostCall::AppGetApplicationColour, "App.GetApplicationColour"},
    {HostCall::AcquireDrawSuite, "AcquireSuite:PENRIG Draw Suite"},
    {HostCall::AcquireSupplierSuite, "AcquireSuite:PENRIG Supplier Suite"},
    {HostCall::AcquireSurfaceSuite, "AcquireSuite:PENRIG Surface Suite"},
    {HostCall::AcquirePathSuite, "AcquireSuite:PENRIG Path Suite"},
    {HostCall::AcquireCustomUISuite, "AcquireSuite:PF Effect Custom UI Suite"},
    {HostCall::AcquireThemeSuite, "AcquireSuite:PF Effect Custom UI Overlay Theme Suite"},
    {HostCall::AcquireAppSuite, "AcquireSuite:PF QZ App Suite"},
    {HostCall::ReleaseDrawSuite, "ReleaseSuite:PENRIG Draw Suite"},
    {HostCall::ReleaseSupplierSuite, "ReleaseSuite:PENRIG Supplier Suite"},
    {HostCall::ReleaseSurfaceSuite, "ReleaseSuite:PENRIG Surface Suite"},
    {HostCall::ReleasePathSuite, "ReleaseSuite:PENRIG Path Suite"},
    {HostCall::ReleaseCustomUISuite, "ReleaseSuite:PF Effect Custom UI Suite"},
    {HostCall::ReleaseThemeSuite, "ReleaseSuite:PF Effect Custom UI Overlay Theme Suite"},
    {HostCall::ReleaseAppSuite, "ReleaseSuite:PF QZ App Suite"},
};

namespace detail {

constexpr bool NamesInEnumOrder() {
  if (std::size(kHostCallNames) != kHostCallCount) return false;
  for (std::size_t i = 0; i < kHostCallCount; ++i)
    if (static_cast<std::size_t>(kHostCallNames[i].call) != i) return false;
  return true;
}

// The suite calls' names are the interface's suite names behind the prefix, in its order.
constexpr bool NamesTheSuites(std::string_view prefix, HostCall first) {
  for (std::size_t i = 0; i < std::size(kInterfaceSuites); ++i) {
    const std::string_view name = kHostCallNames[static_cast<std::size_t>(first) + i].name;
    if (!name.starts_with(prefix) || name.substr(prefix.size()) != kInterfaceSuites[i])
      return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::NamesInEnumOrder(), "kHostCallNames must list every HostCall in its order");
static_assert(detail::NamesTheSuites(kAcquireSuitePrefix, HostCall::AcquireDrawSuite));
static_assert(detail::NamesTheSuites(kReleaseSuitePrefix, HostCall::ReleaseDrawSuite));
static_assert(static_cast<std::size_t>(HostCall::ReleaseDrawSuite) ==
              static_cast<std::size_t>(HostCall::AcquireDrawSuite) + std::size(kInterfaceSuites));

// A value outside the enumeration, made by a cast, is named "unknown".
constexpr std::string_view CallName(HostCall call) {
  const auto i = static_cast<std::size_t>(call);
  return i < kHostCallCount ? kHostCallNames[i].name : "unknown";
}

// The call of that name; none for a name outside the table.
constexpr std::optional<HostCall> FindHostCall(std::string_view name) {
  for (const HostCallName& entry : kHostCallNames)
    if (entry.name == name) return entry.call;
  return std::nullopt;
}

// Acquiring or releasing the suite of that name; none for a suite outside the interface.
constexpr std::optional<HostCall> AcquireSuiteCall(std::string_view suite) {
  for (std::size_t i = 0; i < std::size(kInterfaceSuites); ++i)
    if (kInterfaceSuites[i] == suite)
      return static_cast<HostCall>(static_cast<std::size_t>(HostCall::AcquireDrawSuite) + i);
  return std::nullopt;
}
constexpr std::optional<HostCall> ReleaseSuiteCall(std::string_view suite) {
  for (std::size_t i = 0; i < std::size(kInterfaceSuites); ++i)
    if (kInterfaceSuites[i] == suite)
      return static_cast<HostCall>(static_cast<std::size_t>(HostCall::ReleaseDrawSuite) + i);
  return std::nullopt;
}

// Every name a plan accepts, in the table's order.
inline std::vector<std::string> AllFailingCalls() {
  std::vector<std::string> calls;
  for (const HostCallName& entry : kHostCallNames) calls.emplace_back(entry.name);
  return calls;
}

class Faults {
 public:
  // The `nth` call (counting from 1) of `call` fails with `code`; with `andLater`, every call
  // from the nth on.
  void FailAt(HostCall call, int nth, std::int32_t code, bool andLater = false) {
    plans_[Index(call)].push_back({nth, code, andLater});
  }
  // As above, by the call's name; throws std::invalid_argument for a name outside the table.
  void FailAt(std::string_view call, int nth, std::int32_t code, bool andLater = false) {
    FailAt(Checked(call), nth, code, andLater);
  }
  void Clear() {
    for (auto& plans : plans_) plans.clear();
    counts_.fill(0);
  }

  // Counts one call of `call`; gives the code it must fail with, if any.
  std::optional<std::int32_t> Next(HostCall call) {
    const int n = ++counts_[Index(call)];
    for (const Plan& p : plans_[Index(call)])
      if (n == p.nth || (p.andLater && n > p.nth)) return p.code;
    return std::nullopt;
  }

  int Count(HostCall call) const { return counts_[Index(call)]; }
  // Throws std::invalid_argument, as FailAt does, for a name outside the table.
  int Count(std::string_view call) const { return Count(Checked(call)); }

 private:
  struct Plan {
    int nth;
    std::int32_t code;
    bool andLater;
  };
  static std::size_t Index(HostCall call) {
    const auto i = static_cast<std::size_t>(call);
    if (i >= kHostCallCount)
      throw std::invalid_argument("host call " + std::to_string(i) + " is outside the table");
    return i;
  }
  static HostCall Checked(std::string_view call) {
    const std::optional<HostCall> known = FindHostCall(call);
    if (!known)
      throw std::invalid_argument("no host call named \"" + std::string(call) +
                                  "\" can be made to fail");
    return *known;
  }
  std::array<std::vector<Plan>, kHostCallCount> plans_;
  std::array<int, kHostCallCount> counts_{};
};

}  // namespace hostsim

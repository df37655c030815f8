// Fault injection: any host call that returns a code, named as the trace names it, can fail at
// its Nth call. A name outside the table is refused, so that a misspelt plan cannot pass unseen.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bandkey/abi/drawing_service.h"
#include "bandkey/abi/ui_suites.h"

namespace hostsim {

// The calls a plan can make fail. Acquiring a suite is named "AcquireSuite:" and the suite's name,
// releasing it "ReleaseSuite:" and the name.
//
// The calls whose result the module does not look at (closing the string table, locking,
// unlocking and freeing a handle, formatting and copying a string, releasing a suite) do their
// work and then report the failure: the module must carry on as if they had succeeded.
inline constexpr std::string_view kFailingCalls[] = {
    "AddParameter",
    "ReportProgress",
    "RegisterControl",
    "OpenStringTable",
    "CloseStringTable",
    "NewHandle",
    "LockHandle",
    "UnlockHandle",
    "DisposeHandle",
    "FormatString",
    "CopyString",
    "Draw.GetSupplier",
    "Draw.GetSurface",
    "Supplier.NewPen",
    "Supplier.NewPath",
    "Supplier.RetainRef",
    "Supplier.ReleaseRef",
    "Surface.SaveState",
    "Surface.RestoreState",
    "Surface.StrokePath",
    "Surface.ClipToRect",
    "Surface.FillPathWithShader",
    "Path.MoveTo",
    "Path.LineTo",
    "Path.AddRectangle",
    "Path.ClosePath",
    "CustomUI.GetDrawingReference",
    "Theme.GetForegroundColour",
    "Theme.GetSecondColour",
    "Theme.DrawThemedPath",
    "App.GetApplicationColour",
};

inline constexpr std::string_view kAcquireSuitePrefix = "AcquireSuite:";
inline constexpr std::string_view kReleaseSuitePrefix = "ReleaseSuite:";

// The suites of the host interface, the only ones whose acquisition a plan can fail.
inline constexpr std::string_view kInterfaceSuites[] = {
    corvui::penrig::DrawSuiteName,
    corvui::penrig::SupplierSuiteName,
    corvui::penrig::SurfaceSuiteName,
    corvui::penrig::PathSuiteName,
    bandkey::CustomUISuiteName,
    bandkey::ThemeSuiteName,
    bandkey::AppSuiteName,
};

inline bool IsFailingCall(std::string_view call) {
  for (std::string_view name : kFailingCalls)
    if (call == name) return true;
  for (std::string_view prefix : {kAcquireSuitePrefix, kReleaseSuitePrefix}) {
    if (call.substr(0, prefix.size()) != prefix) continue;
    const std::string_view suite = call.substr(prefix.size());
    for (std::string_view name : kInterfaceSuites)
      if (suite == name) return true;
  }
  return false;
}

// Every name a plan accepts: the table, then each suite's acquisition and release.
inline std::vector<std::string> AllFailingCalls() {
  std::vector<std::string> calls(std::begin(kFailingCalls), std::end(kFailingCalls));
  for (std::string_view prefix : {kAcquireSuitePrefix, kReleaseSuitePrefix})
    for (std::string_view suite : kInterfaceSuites)
      calls.push_back(std::string(prefix) + std::string(suite));
  return calls;
}

class Faults {
 public:
  // The `nth` call (counting from 1) of `call` fails with `code`; with `andLater`, every call
  // from the nth on. Throws std::invalid_argument for a call that cannot be made to fail.
  void FailAt(const std::string& call, int nth, std::int32_t code, bool andLater = false) {
    Check(call);
    plans_[call].push_back({nth, code, andLater});
  }
  void Clear() {
    plans_.clear();
    counts_.clear();
  }

  // Counts one call of `call`; gives the code it must fail with, if any. Any name is counted:
  // the module names the suites it asks for.
  std::optional<std::int32_t> Next(const std::string& call) {
    const int n = ++counts_[call];
    auto it = plans_.find(call);
    if (it == plans_.end()) return std::nullopt;
    for (const Plan& p : it->second) {
      if (n == p.nth || (p.andLater && n > p.nth)) return p.code;
    }
    return std::nullopt;
  }

  // Throws std::invalid_argument, as FailAt does, for a call that cannot be made to fail.
  int Count(const std::string& call) const {
    Check(call);
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  struct Plan {
    int nth;
    std::int32_t code;
    bool andLater;
  };
  static void Check(const std::string& call) {
    if (!IsFailingCall(call))
      throw std::invalid_argument("no host call named \"" + call + "\" can be made to fail");
  }
  std::map<std::string, std::vector<Plan>> plans_;
  std::map<std::string, int> counts_;
};

}  // namespace hostsim

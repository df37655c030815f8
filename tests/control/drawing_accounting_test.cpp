// What the drawing service finds a draw event left undone, and what of it the host's own failed
// calls kept. The module never leaves most of these, so a stand-in makes the calls itself.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bandkey/abi/drawing_service.h"
#include "bandkey/abi/ui_suites.h"
#include "support/control_fixture.h"

namespace {

using namespace corvui::penrig;
using control_testing::ControlFixture;
using hostsim::Unbalanced;
using Left = Unbalanced::Kind;
using testing_support::Join;

// The code the planned failures give. No test here compares it, so it needs only to differ from 0,
// which means success.
constexpr bandkey::i32 kFailure = 21;

// The service's objects as a module holds them during one event.
struct Drawing {
  const SupplierSuite* suite = nullptr;
  const SurfaceSuite* surfaceSuite = nullptr;
  SupplierInterface* supplier = nullptr;
  SurfaceInterface* surface = nullptr;

  // The caller holds the new pen's one reference and has to release it. The result of NewPen is
  // not checked; the pointer starts as null in case nothing is written to it.
  PenInterface* Pen() {
    const ColorRGBA white{1, 1, 1, 1};
    PenInterface* pen = nullptr;
    suite->NewPen(supplier, &white, 1, &pen);
    return pen;
  }
  PathInterface* Path() {
    PathInterface* path = nullptr;
    suite->NewPath(supplier, &path);
    return path;
  }
};

// Plays the module's part in a draw event, so that a case can leave behind exactly what it wants
// to see counted.
class DrawingAccounting : public ControlFixture {
 protected:
  // One draw event in which `draw` makes its calls; gives what the service found left undone.
  std::vector<Unbalanced> Event(const std::function<void(Drawing&)>& draw) {
    hostsim::SuiteRegistry& suites = effect.Suites();
    const void* tables[4] = {};
    // The order fixes which table is which below: 0 is the draw suite, 1 the supplier's, 2 the
    // surface's and 3 the custom UI's. The versions follow the same order.
    const char* const names[4] = {DrawSuiteName, SupplierSuiteName, SurfaceSuiteName,
                                  bandkey::CustomUISuiteName};
    const bandkey::i32 versions[4] = {DrawingSuiteVersion, DrawingSuiteVersion, DrawingSuiteVersion,
                                      bandkey::CustomUISuiteVersion};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(suites.Acquire(names[i], versions[i], &tables[i]), 0);
    control.Drawing().BeginEvent(&recorder, control.Record().Context, control.Record().Frame);
    {
      // The binding lives only in this block, so it ends before the suites are released and the
      // event is closed.
      hostsim::DrawingBinding bind(&control.Drawing());
      Drawing d;
      d.suite = static_cast<const SupplierSuite*>(tables[1]);
      d.surfaceSuite = static_cast<const SurfaceSuite*>(tables[2]);
      DrawRef drawRef = nullptr;
      // The supplier and the surface are reached in steps: the event's context gives a drawing
      // reference, and the draw suite gives both objects for that reference.
      EXPECT_EQ(static_cast<const bandkey::CustomUISuite*>(tables[3])->GetDrawingReference(
                    control.Record().Context, &drawRef),
                0);
      const auto* drawSuite = static_cast<const DrawSuite*>(tables[0]);
      EXPECT_EQ(drawSuite->GetSupplier(drawRef, &d.supplier), 0);
      EXPECT_EQ(drawSuite->GetSurface(drawRef, &d.surface), 0);
      draw(d);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(suites.Release(names[i], versions[i]), 0);
    // Closing the event gives the list of what was left, so this must come after all the calls
    // that could still give something back.
    return control.Drawing().EndEvent();
  }

  // A member, because BeginEvent is handed its address and the calls are printed after the event
  // when a case fails.
  hostsim::Recorder recorder;
};

// The last value of an expected entry tells whether the host's failed calls account for the whole
// count left. It is true when they cover all of it and false as soon as one reference or state is
// beyond them.
TEST_F(DrawingAccounting, WhatIsLeftAndWhatTheHostKept) {
  const struct {
    const char* name;
    const char* failing;  // the call failing from its first on, if any
    std::function<void(Drawing&)> draw;
    std::vector<Unbalanced> left;
  } cases[] = {
      {"everything given back",
       nullptr,
       [](Drawing& d) {
         // A new pen has one reference, so a single release balances it.
         d.suite->ReleaseRef(d.Pen());
         d.surfaceSuite->SaveState(d.surface);
         d.surfaceSuite->RestoreState(d.surface);
       },
       {}},
      {"a pen never released",
       nullptr,
       [](Drawing& d) { d.Pen(); },
       {{Left::Reference, "pen1", 1}}},
      {"a failed release keeps its reference",
       "Supplier.ReleaseRef",
       [](Drawing& d) { d.suite->ReleaseRef(d.Pen()); },
       {{Left::Reference, "pen1", 1, true}}},
      {"a reference beyond the failed release is the module's",
       "Supplier.ReleaseRef",
       [](Drawing& d) {
         // Creating gives one reference and retaining a second. The one release fails, so 2 are
         // left but the host accounts for 1: the entry is not excused.
         PenInterface* pen = d.Pen();
         d.suite->RetainRef(pen);
         d.suite->ReleaseRef(pen);
       },
       {{Left::Reference, "pen1", 2, false}}},
      {"two failed releases keep two references",
       "Supplier.ReleaseRef",
       [](Drawing& d) {
         // The same two references, but both releases are tried and both fail. The host accounts
         // for 2 of 2, so the entry is excused.
         PenInterface* pen = d.Pen();
         d.suite->RetainRef(pen);
         d.suite->ReleaseRef(pen);
         d.suite->ReleaseRef(pen);
       },
       {{Left::Reference, "pen1", 2, true}}},
      {"a failed release of another object excuses nothing",
       "Supplier.ReleaseRef",
       [](Drawing& d) {
         // The pen is dropped without a release and the failing call is for the path. Failures are
         // matched to the object, not just to the name of the call, so only path1 is excused.
         d.Pen();
         d.suite->ReleaseRef(d.Path());
       },
       {{Left::Reference, "pen1", 1, false}, {Left::Reference, "path1", 1, true}}},
      {"a failed restore keeps its saved state",
       "Surface.RestoreState",
       [](Drawing& d) {
         // Saved states have no names, so the entry's label is empty and just their number is
         // kept.
         d.surfaceSuite->SaveState(d.surface);
         d.surfaceSuite->RestoreState(d.surface);
       },
       {{Left::SavedState, "", 1, true}}},
      {"a saved state beyond the failed restore is the module's",
       "Surface.RestoreState",
       [](Drawing& d) {
         // Two states are saved and one restore fails: 2 are left, 1 of them by the host, so the
         // entry is not excused.
         d.surfaceSuite->SaveState(d.surface);
         d.surfaceSuite->SaveState(d.surface);
         d.surfaceSuite->RestoreState(d.surface);
       },
       {{Left::SavedState, "", 2, false}}},
      {"a shader never destroyed",
       nullptr,
       [](Drawing& d) {
         // The shader is made by the supplier's own method and not through a suite. It is listed
         // with a count of 0, because what is missing is its destruction and not a release.
         const ColorRGBA black{0, 0, 0, 1};
         d.supplier->NewLinearShader({0, 0}, {1, 0}, black, black);
       },
       {{Left::Shader, "shader1", 0}}},
      {"the supplier's flag not given back",
       nullptr,
       [](Drawing& d) { d.supplier->SupplierFlag = 5; },
       {{Left::SupplierFlag, "", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure planned for one row goes on for all later calls, so it has to be cleared or it
    // would reach the next row.
    effect.FaultPlan().Clear();
    // The final true makes the call fail from its first use on. The row with two failed releases
    // depends on it, since a single planned failure would let the second release through.
    if (c.failing != nullptr) effect.FaultPlan().FailAt(c.failing, 1, kFailure, true);
    recorder.Clear();
    EXPECT_EQ(Event(c.draw), c.left) << Join(recorder.Calls());
  }
  ExpectClean();
}

// What the host failed in one event is not what it keeps in the next.
TEST_F(DrawingAccounting, AFailureCountsOnlyInItsEvent) {
  // Without the final true just the first restore fails.
  effect.FaultPlan().FailAt("Surface.RestoreState", 1, kFailure);
  const auto saveAndRestore = [](Drawing& d) {
    d.surfaceSuite->SaveState(d.surface);
    d.surfaceSuite->RestoreState(d.surface);
  };
  EXPECT_EQ(Event(saveAndRestore), (std::vector<Unbalanced>{{Left::SavedState, "", 1, true}}));
  // This event makes no restore at all. Its one saved state would be wrongly excused if the
  // failure of the event before were still counted.
  EXPECT_EQ(Event([](Drawing& d) { d.surfaceSuite->SaveState(d.surface); }),
            (std::vector<Unbalanced>{{Left::SavedState, "", 1, false}}));
  ExpectClean();
}

// The wording depends on the kind and the count. Whether the host is to blame does not show in it,
// so a caller that cares has to look at the entry itself.
TEST(Unbalanced, SaysWhatIsLeftInWords) {
  const struct {
    Unbalanced left;
    const char* text;
  } cases[] = {
      {{Left::Reference, "pen2", 1, true}, "pen2 not released (1 reference(s))"},
      {{Left::Reference, "path3", 2, false}, "path3 not released (2 reference(s))"},
      {{Left::Shader, "shader1", 1, false}, "shader1 not destroyed (count 1)"},
      {{Left::SavedState, "", 2, true}, "2 saved state(s) not restored"},
      {{Left::SupplierFlag, "", 7, false}, "supplier flag left at 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(hostsim::Describe(c.left), c.text);
}

// A draw event notes in words what the module left; excusing the host, what the host kept is not
// noted. The track pen's release fails: its wrapper gives the reference up as the failure passes.
TEST(DrawingAccountingOfAnEvent, ADrawNotesWhatTheHostDidNotKeep) {
  const struct {
    const char* name;
    bool excusing;
    std::vector<std::string> problems;
  } cases[] = {
      {"drawn", false, {"after a draw event: pen2 not released (1 reference(s))"}},
      {"drawn excusing the host", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row makes its own effect and host, so a problem noted in the first row cannot turn up
    // in the second.
    hostsim::Effect one(testing_support::TheModule());
    hostsim::ControlHost host(one);
    hostsim::Recorder recorder;
    one.Open();
    host.SetFrame(0, 0);
    // The fifth release of a draw is the track pen's, the second pen made, hence "pen2" in the
    // note. A release added earlier in the drawing would shift this number.
    one.FaultPlan().FailAt("Supplier.ReleaseRef", 5, kFailure);
    // Both ways of drawing give 0 although a release failed: the difference between them shows in
    // the problems alone.
    EXPECT_EQ(c.excusing ? host.DrawExcusingTheHost(recorder) : host.Draw(recorder), 0);
    // Read before closing, so that nothing noted while closing is compared.
    EXPECT_EQ(one.Problems(), c.problems);
    one.Close();
  }
}

}  // namespace

// A module that names no suite is answered as for a suite this host lacks, and it is noted.
TEST_F(DrawingAccounting, ASuiteAskedForWithoutANameIsRefusedAndNoted) {
  hostsim::SuiteRegistry& suites = effect.Suites();
  // Starts as a pointer that is not null, so the check below proves that a refused request clears
  // it.
  const void* table = &suites;
  EXPECT_NE(suites.Acquire(nullptr, DrawingSuiteVersion, &table), 0);
  EXPECT_EQ(table, nullptr);
  EXPECT_NE(suites.Release(nullptr, DrawingSuiteVersion), 0);
  // Both misuses are noted, in the order of the calls, besides being refused.
  EXPECT_EQ(suites.Errors(), (std::vector<std::string>{"AcquireSuite without a suite name",
                                                       "ReleaseSuite without a suite name"}));
}

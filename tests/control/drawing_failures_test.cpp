// A failure at each drawing call: the draw event's code, what was drawn before it, and every
// pen, path, shader, suite and saved state given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/suites.h"
#include "support/control_fixture.h"

namespace {

using namespace bandkey;
using control_testing::ControlFixture;
using testing_support::Join;
using Left = hostsim::Unbalanced::Kind;

// Differs from each code planned in the table below, so the result of a draw tells whether the
// failure went through the translator or came out as the failing call's own code.
constexpr i32 kTranslated = 77;

struct Fault {
  const char* call;
  // Counts the uses of this call from 1. It picks the part of the drawing that fails: the first
  // NewPen is the histogram's, the second the track's.
  int nth;
  i32 code;
};

struct FailureCase {
  const char* name;
  std::vector<Fault> faults;
  i32 expected;
  // The histogram is stroked first and the track's band second, so 0, 1 or 2 also says how far the
  // drawing came.
  int strokes;  // strokes that went through
  bool handlesDrawn;
  // What the event could not give back. It is empty unless a release or a restore itself failed.
  std::vector<hostsim::Unbalanced> unbalanced;
};

class DrawingFailures : public ControlFixture {
 protected:
  DrawingFailures() {
    // Set to a code other than 0, so that a translated exception ends the draw. A test below sets
    // 0 to see the other path.
    control.Drawing().Settings().translatorResult = kTranslated;
    // A rendered histogram: the histogram draws no rectangle, so the handles' are the only ones.
    HistogramStore* store = Store();
    store->Valid = 1;
    for (i32& bin : store->Bins) bin = 10;
  }
  int Count(const std::string& prefix) const {
    return static_cast<int>(recorder.Matching(prefix).size());
  }
  // The recorder also lists calls that failed, marked " failed " in their text, and these are left
  // out here. If that wording changed, failed calls would be counted as done.
  int Succeeded(const std::string& prefix) const {
    int n = 0;
    for (const auto& call : recorder.Matching(prefix))
      if (call.find(" failed ") == std::string::npos) ++n;
    return n;
  }

  hostsim::Recorder recorder;
};

// Each row fails one step and checks the code, how much was drawn and what was left. In "band
// stroke" the second stroke fails with 13: that code comes back, one stroke is done and no handles
// are drawn. Adding a call to the drawing can shift the numbers in these rows.
TEST_F(DrawingFailures, EachCallFailing) {
  const FailureCase cases[] = {
      {"histogram MoveTo", {{"Path.MoveTo", 1, 9}}, 9, 0, false, {}},
      {"histogram LineTo", {{"Path.LineTo", 100, 10}}, 10, 0, false, {}},
      {"histogram stroke", {{"Surface.StrokePath", 1, 13}}, 13, 0, false, {}},
      {"histogram pen", {{"Supplier.NewPen", 1, 6}}, kTranslated, 0, false, {}},
      {"histogram supplier", {{"Draw.GetSupplier", 1, 3}}, 3, 0, false, {}},
      {"track surface", {{"Draw.GetSurface", 2, 4}}, 4, 1, false, {}},
      {"track pen", {{"Supplier.NewPen", 2, 6}}, kTranslated, 1, false, {}},
      {"saved state", {{"Surface.SaveState", 1, 5}}, kTranslated, 1, false, {}},
      {"clip", {{"Surface.ClipToRect", 1, 12}}, 12, 1, false, {}},
      {"band path", {{"Supplier.NewPath", 2, 8}}, kTranslated, 1, false, {}},
      {"band outline", {{"Path.ClosePath", 1, 19}}, 19, 1, false, {}},
      {"band stroke", {{"Surface.StrokePath", 2, 13}}, 13, 1, false, {}},
      {"handle 2 rectangle", {{"Path.AddRectangle", 3, 11}}, 11, 2, false, {}},
      {"themed handles", {{"Theme.DrawThemedPath", 1, 14}}, 14, 2, false, {}},
      {"theme suite for the handles",
       {{"AcquireSuite:PF Effect Custom UI Overlay Theme Suite", 2, 3}},
       ErrSuiteUnavailable,
       2,
       false,
       {}},
      {"gradient fill is not checked", {{"Surface.FillPathWithShader", 1, 18}}, 0, 2, true, {}},
      {"restore is not checked",
       {{"Surface.RestoreState", 1, 20}},
       0,
       2,
       true,
       {{Left::SavedState, "", 1, true}}},
      {"drawing reference", {{"CustomUI.GetDrawingReference", 1, 15}}, 15, 0, false, {}},
      {"theme colour", {{"Theme.GetForegroundColour", 1, 16}}, 16, 0, false, {}},
      // A failed release keeps its reference, which the wrapper gives back as the failure passes.
      {"histogram path release", {{"Supplier.ReleaseRef", 1, 17}}, kTranslated, 1, false, {}},
      // The pen's wrapper ends last: its failed release is the event's failure.
      {"track pen release",
       {{"Supplier.ReleaseRef", 5, 17}},
       kTranslated,
       2,
       true,
       {{Left::Reference, "pen2", 1, true}}},
      // A release failing while the first error passes is dropped; the first error goes on.
      {"release failing during unwinding",
       {{"Path.MoveTo", 1, 9}, {"Supplier.ReleaseRef", 1, 17}},
       9,
       0,
       false,
       {{Left::Reference, "path1", 1, true}}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    effect.FaultPlan().Clear();
    // A row may plan two failures, as the last does: a release that fails while the error of
    // MoveTo is on its way out.
    for (const Fault& f : c.faults) effect.FaultPlan().FailAt(f.call, f.nth, f.code);
    recorder.Clear();
    std::vector<hostsim::Unbalanced> unbalanced;
    // DrawDirect gives the draw event's own code, which the ordinary draw command does not pass
    // on.
    EXPECT_EQ(DrawDirect(recorder, &unbalanced), c.expected) << Join(recorder.Calls());
    EXPECT_EQ(Succeeded("Surface.StrokePath"), c.strokes);
    EXPECT_EQ(Succeeded("Theme.DrawThemedPath"), c.handlesDrawn ? 1 : 0);
    EXPECT_EQ(unbalanced, c.unbalanced);
    // Suites are given back in each row, even where a pen, a path or a saved state stays behind.
    EXPECT_EQ(effect.Suites().TotalOutstanding(), 0);
    EXPECT_EQ(control.Drawing().SupplierFlag(), 0);
    // A thrown code skips the translator; an exception goes through it.
    EXPECT_EQ(Count("Zed_TranslateAndReportException"), c.expected == kTranslated ? 1 : 0);
  }
  ExpectClean();
}

// With 0 from the translator the histogram's failure counts as success and the event goes on. The
// one stroke is therefore the track's, and the handles follow; in the table the same failure
// translated to 77 ends the draw with no stroke.
TEST_F(DrawingFailures, ExceptionTranslatedToSuccessStillDrawsTheTrack) {
  control.Drawing().Settings().translatorResult = 0;
  effect.FaultPlan().FailAt("Supplier.NewPen", 1, 6);
  std::vector<hostsim::Unbalanced> unbalanced;
  EXPECT_EQ(DrawDirect(recorder, &unbalanced), 0);
  EXPECT_EQ(Succeeded("Surface.StrokePath"), 1);
  EXPECT_EQ(Count("Theme.DrawThemedPath"), 1);
  EXPECT_TRUE(unbalanced.empty()) << testing::PrintToString(unbalanced);
  ExpectClean();
}

TEST_F(DrawingFailures, TheCommandPassesNoDrawingCodeOn) {
  // The same failure as the table's first row, where the event gives 9. The command gives 0, and
  // the drawing has still stopped before its first stroke.
  effect.FaultPlan().FailAt("Path.MoveTo", 1, 9);
  EXPECT_EQ(control.Draw(recorder), 0);
  EXPECT_EQ(Count("Surface.StrokePath"), 0);
  ExpectClean();
}

TEST_F(DrawingFailures, SuiteThatCannotBeAcquired) {
  // Listed in the order in which the drawing acquires them. The check on later suites relies on
  // this order.
  const char* const drawing[] = {"PENRIG Draw Suite", "PENRIG Supplier Suite",
                                 "PENRIG Surface Suite", "PENRIG Path Suite"};
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE(drawing[failing]);
    effect.FaultPlan().Clear();
    // Cleared so that the trace holds just this draw's requests when the later suites are looked
    // for.
    effect.Trace().clear();
    effect.FaultPlan().FailAt(std::string("AcquireSuite:") + drawing[failing], 1, 3);
    recorder.Clear();
    std::vector<hostsim::Unbalanced> unbalanced;
    EXPECT_EQ(DrawDirect(recorder, &unbalanced), ErrSuiteUnavailable);
    EXPECT_EQ(effect.ReturnMessage(), AcquireFailedMessage);
    // Compared through the mask, so other flags may be set as well.
    EXPECT_EQ(effect.Out().Flags & FlagShowMessage, FlagShowMessage);
    // The four suites are acquired before the first drawing call, so a failure at any of them
    // leaves nothing recorded.
    EXPECT_TRUE(recorder.Calls().empty());
    // Those acquired before are given back; those after are never asked for.
    EXPECT_EQ(effect.Suites().TotalOutstanding(), 0);
    // When the supplier suite fails, at index 1, the surface and path suites must not have been
    // asked for. For the last suite there is nothing to check.
    for (int later = failing + 1; later < 4; ++later)
      EXPECT_FALSE(effect.Traced(std::string("AcquireSuite(") + drawing[later] + ")"));
  }
  for (const char* suite :
       {"PF Effect Custom UI Suite", "PF Effect Custom UI Overlay Theme Suite"}) {
    SCOPED_TRACE(suite);
    effect.FaultPlan().Clear();
    // Fails the first request for the suite. The table's row for the theme suite fails the second,
    // which comes with the handles after both strokes are done.
    effect.FaultPlan().FailAt(std::string("AcquireSuite:") + suite, 1, 3);
    recorder.Clear();
    std::vector<hostsim::Unbalanced> unbalanced;
    EXPECT_EQ(DrawDirect(recorder, &unbalanced), ErrSuiteUnavailable);
    EXPECT_EQ(effect.ReturnMessage(), AcquireFailedMessage);
    // Asking for the supplier is where the drawing starts, so none of it has begun. The recorder
    // need not be empty here, unlike in the loop above.
    EXPECT_EQ(Count("Draw.GetSupplier"), 0);
    EXPECT_EQ(effect.Suites().TotalOutstanding(), 0);
  }
  ExpectClean();
}

// Draws for another window or element, or without a context to test, refresh the colour and
// draw nothing.
TEST_F(DrawingFailures, OtherWindowsGetTheColourButNoDrawing) {
  // The handle points to a pointer to the record, so there are two ways to have no context: a null
  // handle, and a handle to this null pointer.
  EventContext* nullRecord = nullptr;
  const struct {
    const char* name;
    i32 windowKind;
    EventContext** handle;
    // Each row departs in one respect from the window, element and context that would be drawn.
    i32 elementIndex;
  } cases[] = {{"another window", 1, control.ContextHandle(), ControlElementIndex},
               {"another element", ControlWindowKind, control.ContextHandle(), 1},
               {"null context handle", ControlWindowKind, nullptr, ControlElementIndex},
               {"null context record", ControlWindowKind, &nullRecord, ControlElementIndex}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three settings are written for each row, so nothing set by the row before stays in
    // force.
    control.Context().WindowKind = c.windowKind;
    control.SetContextHandle(c.handle);
    control.Record().ElementIndex = c.elementIndex;
    recorder.Clear();
    std::vector<hostsim::Unbalanced> unbalanced;
    EXPECT_EQ(DrawDirect(recorder, &unbalanced), 0);
    // The whole list is compared, in order: the colour is still fetched, and no supplier or
    // surface is asked for.
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"CustomUI.GetDrawingReference",
                                                          "Theme.GetForegroundColour"}));
    EXPECT_EQ(effect.Suites().TotalOutstanding(), 0);
  }
  ExpectClean();
}

}  // namespace

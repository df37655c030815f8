// Draw events through the recorder: the exact calls, the histogram's scale, the gradient's
// fallbacks, and a failure at each drawing call with everything given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/suites.h"
#include "support/control_fixture.h"

namespace {

using namespace bandkey;
using control_testing::ControlFixture;
using control_testing::Keys;
using testing_support::Join;

// Expected calls for the histogram's box while no valid histogram is stored: both diagonals and
// the frame go into one path, 256 wide and 64 high. BinLinesThenTheTrack reuses the first six
// entries and the last three, so adding or moving a call here means checking those two slices as
// well.
const std::vector<std::string> kCrossedBox = {
    "CustomUI.GetDrawingReference",
    "Theme.GetForegroundColour",
    "Draw.GetSupplier",
    "Draw.GetSurface",
    "Supplier.NewPen(0.78 0.78 0.78 1, 1) pen1",
    "Supplier.NewPath path1",
    "Path.MoveTo(path1, 3.5 3.5)",
    "Path.LineTo(path1, 259.5 67.5)",
    "Path.MoveTo(path1, 3.5 67.5)",
    "Path.LineTo(path1, 259.5 3.5)",
    "Path.AddRectangle(path1, 3.5 3.5 256 64)",
    "Surface.StrokePath(pen1, path1)",
    "Supplier.ReleaseRef(path1)",
    "Supplier.ReleaseRef(pen1)",
};

// The pen is pen2 although pen1 is already released, since the recorded numbers count up and are
// not reused. The clip covers y 74 to 95, and the gradient runs along its lower edge from black at
// x 0 to white at x 262.
const std::vector<std::string> kTrackSetUp = {
    "Draw.GetSupplier",
    "Draw.GetSurface",
    "Supplier.NewPen(0.78 0.78 0.78 1, 1) pen2",
    "Surface.SaveState",
    "Surface.ClipToRect(0 74 262 21)",
    "Supplier.ShadersAvailable yes",
    "NewLinearShader(0 95, 262 95, 0 0 0 1, 1 1 1 1) shader1",
};

// The set-up is undone in reverse: the shader, made last, goes first, and the pen, made before the
// state was saved, goes after the state is restored.
const std::vector<std::string> kTrackEnd = {
    "Shader.Destroy(shader1, 1)",
    "Surface.RestoreState",
    "Supplier.ReleaseRef(pen2)",
};

// The band and the handles of the default keys, after the track's set-up.
const std::vector<std::string> kDefaultBandAndHandles = {
    "Supplier.NewPath path2",
    "Path.MoveTo(path2, 3.5 90.5)",
    "Path.LineTo(path2, 3.5 78.5)",
    "Path.LineTo(path2, 257.5 78.5)",
    "Path.LineTo(path2, 257.5 90.5)",
    "Path.LineTo(path2, 3.5 90.5)",
    "Path.ClosePath(path2)",
    "Surface.FillPathWithShader(shader1, path2, 1)",
    "Surface.StrokePath(pen2, path2)",
    "Supplier.ReleaseRef(path2)",
    "Supplier.NewPath path3",
    "Path.AddRectangle(path3, 0 75 6 6)",
    "Path.AddRectangle(path3, 254 75 6 6)",
    "Path.AddRectangle(path3, 0 87 6 6)",
    "Path.AddRectangle(path3, 254 87 6 6)",
    "Theme.DrawThemedPath(path3, 1)",
    "Supplier.ReleaseRef(path3)",
};

// Joins the parts in the order given, which matters because the tests compare whole call sequences
// element by element.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The recorder gathers calls across draws, so the tests that draw in a loop either clear it or use
// a fresh one for each row.
class Drawing : public ControlFixture {
 protected:
  // Setting Valid is what swaps the crossed box for bin lines. Every bin gets everyOther first and
  // the listed bins are written over it; the reverse order would lose them. A failing assertion
  // here returns from this helper only, so the calling test carries on.
  void MakeValid(const std::vector<std::pair<int, i32>>& bins, i32 everyOther = 0) {
    HistogramStore* store = Store();
    ASSERT_NE(store, nullptr);
    store->Valid = 1;
    std::fill(std::begin(store->Bins), std::end(store->Bins), everyOther);
    for (const auto& [bin, count] : bins) store->Bins[bin] = count;
  }
  // Counts by the start of the recorded line, so a call is found whatever its arguments are.
  int Count(const std::string& prefix) const {
    return static_cast<int>(recorder.Matching(prefix).size());
  }

  hostsim::Recorder recorder;
};

// The whole call list is compared, so an extra, missing or reordered call fails the test just as a
// wrong coordinate does.
TEST_F(Drawing, CrossedBoxAndBandBeforeAnyRender) {
  EXPECT_EQ(control.Draw(recorder), 0);
  EXPECT_EQ(recorder.Calls(),
            Concat({kCrossedBox, kTrackSetUp, kDefaultBandAndHandles, kTrackEnd}));
  for (const char* suite : {"PENRIG Draw Suite", "PENRIG Supplier Suite", "PENRIG Surface Suite",
                            "PENRIG Path Suite", "PF Effect Custom UI Suite"})
    EXPECT_EQ(effect.Suites().AcquireCount(suite), 1) << suite;
  // The theme suite is taken twice because the foreground colour is read before the box is drawn
  // and the handles are drawn at the very end, with the suite given back in between.
  EXPECT_EQ(effect.Suites().AcquireCount("PF Effect Custom UI Overlay Theme Suite"), 2);
  EXPECT_EQ(effect.Suites().AcquireCount("PF QZ App Suite"), 0);
  // Acquire counts alone would not show a leak; this checks that each acquired suite was also
  // released.
  EXPECT_EQ(effect.Suites().TotalOutstanding(), 0);
  ExpectClean();
}

// A rendered histogram: each bin's line from the baseline up, all in one path, one stroke.
TEST_F(Drawing, BinLinesThenTheTrack) {
  // With all bins equal, each one is its own maximum, so every line runs the full 64 from 67.5 up
  // to 3.5.
  MakeValid({}, 10);
  // Keeps the calls up to and including the creation of path1; the diagonals and the frame
  // rectangle that follow in the crossed box are not drawn for a valid histogram.
  std::vector<std::string> histogram(kCrossedBox.begin(), kCrossedBox.begin() + 6);
  for (int i = 0; i < 256; ++i) {
    const std::string x = std::to_string(i + 3) + ".5";
    histogram.push_back("Path.MoveTo(path1, " + x + " 67.5)");
    histogram.push_back("Path.LineTo(path1, " + x + " 3.5)");
  }
  // The last three entries are the stroke and the two releases, which are the same for both kinds
  // of box.
  histogram.insert(histogram.end(), kCrossedBox.end() - 3, kCrossedBox.end());
  EXPECT_EQ(control.Draw(recorder), 0);
  EXPECT_EQ(recorder.Calls(), Concat({histogram, kTrackSetUp, kDefaultBandAndHandles, kTrackEnd}));
  ExpectClean();
}

// Positions are the key plus 3.5. Black 60 with softness 30 slopes from 63.5 at the top to 33.5 at
// the bottom; white 200 with softness 30 slopes from 203.5 to 233.5. Both paths stay alive until
// both are drawn and are then released in reverse order, so the handles get path4. The white
// handles sit one to the left of their value, at 199 and 229.
TEST_F(Drawing, InvertDrawsTheTwoOuterPiecesLeftFirst) {
  SetKeys({60, 200, 30, 30, 1});
  EXPECT_EQ(control.Draw(recorder), 0);
  // The box's calls do not depend on the keys, so they are skipped by their number and only the
  // track is compared.
  const std::vector<std::string> track(recorder.Calls().begin() + kCrossedBox.size(),
                                       recorder.Calls().end());
  EXPECT_EQ(track, Concat({kTrackSetUp,
                           {"Supplier.NewPath path2",
                            "Path.MoveTo(path2, 3.5 78.5)",
                            "Path.LineTo(path2, 63.5 78.5)",
                            "Path.LineTo(path2, 33.5 90.5)",
                            "Path.LineTo(path2, 3.5 90.5)",
                            "Path.LineTo(path2, 3.5 78.5)",
                            "Path.ClosePath(path2)",
                            "Surface.FillPathWithShader(shader1, path2, 1)",
                            "Surface.StrokePath(pen2, path2)",
                            "Supplier.NewPath path3",
                            "Path.MoveTo(path3, 258.5 78.5)",
                            "Path.LineTo(path3, 258.5 90.5)",
                            "Path.LineTo(path3, 233.5 90.5)",
                            "Path.LineTo(path3, 203.5 78.5)",
                            "Path.LineTo(path3, 258.5 78.5)",
                            "Path.ClosePath(path3)",
                            "Surface.FillPathWithShader(shader1, path3, 1)",
                            "Surface.StrokePath(pen2, path3)",
                            "Supplier.ReleaseRef(path3)",
                            "Supplier.ReleaseRef(path2)",
                            "Supplier.NewPath path4",
                            "Path.AddRectangle(path4, 60 75 6 6)",
                            "Path.AddRectangle(path4, 199 75 6 6)",
                            "Path.AddRectangle(path4, 30 87 6 6)",
                            "Path.AddRectangle(path4, 229 87 6 6)",
                            "Theme.DrawThemedPath(path4, 1)",
                            "Supplier.ReleaseRef(path4)"},
                           kTrackEnd}));
  ExpectClean();
}

// A missing shader must cost the fill alone. The second row never asks for a shader because the
// supplier says there are none; the third asks, gets nothing and goes on without it.
TEST_F(Drawing, WithoutAShaderTheShapesAreOnlyStroked) {
  const struct {
    const char* name;
    bool available, comesBack;
    int asked, filled;
  } cases[] = {{"shaders", true, true, 1, 1},
               {"no shaders", false, true, 0, 0},
               {"shader maker gives none", true, false, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are written in every row, as the control is shared and would keep those of the
    // row before.
    control.Drawing().Settings().shadersAvailable = c.available;
    control.Drawing().Settings().shaderComesBack = c.comesBack;
    recorder.Clear();
    EXPECT_EQ(control.Draw(recorder), 0);
    EXPECT_EQ(Count("NewLinearShader"), c.asked);
    EXPECT_EQ(Count("Surface.FillPathWithShader"), c.filled);
    // One stroke is the box's and the other the band's outline.
    EXPECT_EQ(Count("Surface.StrokePath"), 2);
    EXPECT_EQ(Count("Theme.DrawThemedPath"), 1);
  }
  ExpectClean();
}

struct ScaleCase {
  const char* name;
  std::vector<std::pair<int, i32>> bins;
  i32 everyOther;
  std::vector<std::pair<int, float>> lengths;  // bin, line length; the rest as `otherLength`
  float otherLength;
};

// The expected lengths fit a reference that is the smaller of the largest bin and four times the
// mean of the bins that are not 0. For the spike, the sum is 1255 over 256 bins, four times the
// mean is 19 in whole numbers, and 1000 * 64 / 19 gives 3368 while 1 * 64 / 19 gives 3. For 100
// and 300 the mean is 200, four times that exceeds 300, so 300 is the reference and 100 becomes
// 21.
TEST_F(Drawing, HistogramScale) {
  const ScaleCase cases[] = {
      {"all bins 0", {}, 0, {}, 0},
      {"all bins 10 reach the top", {}, 10, {}, 64},
      {"one spike over a floor", {{0, 1000}}, 1, {{0, 3368}}, 3},
      {"two bins, the larger is the reference", {{10, 3}, {20, 1}}, 0, {{10, 64}, {20, 21}}, 0},
      {"two bins, four means beyond the max", {{0, 100}, {1, 300}}, 0, {{0, 21}, {1, 64}}, 0},
      // Counts a large frame can reach: neither the sum nor four times it may wrap.
      {"a sum beyond 32 bits", {}, 20000000, {}, 64},
      {"four times the sum beyond 32 bits", {{0, 1000000000}}, 0, {{0, 64}}, 0},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeValid(c.bins, c.everyOther);
    recorder.Clear();
    EXPECT_EQ(control.Draw(recorder), 0);
    // The histogram's path is the first one made.
    const std::string path = recorder.Matching("Supplier.NewPath")[0].substr(17);
    // The path's name is cut from after the 17 characters of "Supplier.NewPath ", and the comma
    // after it keeps path1 from also matching path10.
    const std::vector<std::string> lines = recorder.Matching("Path.LineTo(" + path + ",");
    ASSERT_EQ(lines.size(), 256u);
    EXPECT_EQ(recorder.Matching("Path.MoveTo(" + path + ",").size(), 256u);
    for (int i = 0; i < 256; ++i) {
      float expected = c.otherLength;
      for (const auto& [bin, length] : c.lengths)
        if (bin == i) expected = length;
      const std::string& line = lines[static_cast<std::size_t>(i)];
      // The y value is the text after the last space; strtof stops at the closing bracket. A spike
      // gives a negative y, since lines are not cut off at the box's top: 67.5 - 3368 is -3300.5.
      const float y = std::strtof(line.substr(line.rfind(' ') + 1).c_str(), nullptr);
      EXPECT_EQ(67.5f - y, expected) << line;
      EXPECT_NE(line.find(", " + std::to_string(i + 3) + ".5 "), std::string::npos) << line;
    }
    EXPECT_EQ(Count("Surface.StrokePath"), 2);
  }
  ExpectClean();
}

// Each host suite is held only around the calls it serves; the drawing service around them all.
TEST_F(Drawing, SuitesAreHeldAroundTheirUse) {
  // Drops what the fixture's set-up left in the trace, so the list starts with this draw.
  effect.Trace().clear();
  EXPECT_EQ(control.Draw(recorder), 0);
  std::vector<std::string> seen;
  for (const std::string& entry : effect.Trace())
    if (entry.rfind("AcquireSuite(", 0) == 0 || entry.rfind("ReleaseSuite(", 0) == 0 ||
        entry.rfind("CustomUI.", 0) == 0 || entry.rfind("Theme.", 0) == 0 ||
        entry == "Draw.GetSupplier")
      seen.push_back(entry);
  const std::string theme = "PF Effect Custom UI Overlay Theme Suite)";
  // Draw.GetSupplier appears twice because the box and the track each fetch it. The four drawing
  // suites are released in the order they were acquired, not in reverse.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "AcquireSuite(PENRIG Draw Suite)", "AcquireSuite(PENRIG Supplier Suite)",
                      "AcquireSuite(PENRIG Surface Suite)", "AcquireSuite(PENRIG Path Suite)",
                      "AcquireSuite(PF Effect Custom UI Suite)", "CustomUI.GetDrawingReference",
                      "ReleaseSuite(PF Effect Custom UI Suite)", "AcquireSuite(" + theme,
                      "Theme.GetForegroundColour", "ReleaseSuite(" + theme, "Draw.GetSupplier",
                      "Draw.GetSupplier", "AcquireSuite(" + theme, "Theme.DrawThemedPath",
                      "ReleaseSuite(" + theme, "ReleaseSuite(PENRIG Draw Suite)",
                      "ReleaseSuite(PENRIG Supplier Suite)", "ReleaseSuite(PENRIG Surface Suite)",
                      "ReleaseSuite(PENRIG Path Suite)"}));
  ExpectClean();
}

// Notes the supplier's flag with every call, to show when the track drawing holds it.
class FlagRecorder : public hostsim::Recorder {
 public:
  // The service is kept by reference and read at every call, so it must outlive the recorder.
  explicit FlagRecorder(const hostsim::DrawingService& service) : service_(service) {}
  // The flag goes at the end of the line, which leaves lookups by the start of a line working.
  void Call(const std::string& line) override {
    Recorder::Call(line + " flag " + std::to_string(service_.SupplierFlag()));
  }

 private:
  const hostsim::DrawingService& service_;
};

// The flag is 1 from after the clip until the shader is dropped, then the host's value again,
// before the surface state is restored; also when a failure ends the drawing early.
TEST_F(Drawing, SupplierFlagIsHeldForTheOutlinesAndHandles) {
  const struct {
    const char* name;
    const char* failing;
    int nth;
  } cases[] = {{"drawn through", nullptr, 0},
               {"handle 2 rectangle failing", "Path.AddRectangle", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    effect.FaultPlan().Clear();
    // The box's own rectangle is the first AddRectangle call and the handles' follow, so the third
    // is the second handle's. The failure comes while the flag, the shader, the saved state and a
    // path are all held, yet Draw still returns 0.
    if (c.failing != nullptr) effect.FaultPlan().FailAt(c.failing, c.nth, 11);
    // A host value other than 0 and 1 shows that the old value is put back, rather than the flag
    // merely being cleared.
    control.Drawing().SetSupplierFlag(7);
    FlagRecorder flags(control.Drawing());
    EXPECT_EQ(control.Draw(flags), 0);
    EXPECT_EQ(flags.Matching("Surface.ClipToRect"),
              std::vector<std::string>{"Surface.ClipToRect(0 74 262 21) flag 7"});
    EXPECT_EQ(flags.Matching("Supplier.ShadersAvailable"),
              std::vector<std::string>{"Supplier.ShadersAvailable yes flag 1"});
    EXPECT_EQ(flags.Matching("Surface.FillPathWithShader"),
              std::vector<std::string>{"Surface.FillPathWithShader(shader1, path2, 1) flag 1"});
    // The last four calls are the same in both rows, so a failed handle path still releases
    // everything in the usual order.
    const std::vector<std::string> tail(flags.Calls().end() - 4, flags.Calls().end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Supplier.ReleaseRef(path3) flag 1", "Shader.Destroy(shader1, 1) flag 1",
                        "Surface.RestoreState flag 7", "Supplier.ReleaseRef(pen2) flag 7"}));
    EXPECT_EQ(control.Drawing().SupplierFlag(), 7);
  }
  ExpectClean();
}

}  // namespace

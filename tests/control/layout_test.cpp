// The control's geometry, on the module's own functions: rectangles, hit edges, outlines.
#include "control/layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "host/parameters.h"

namespace {

using namespace bandkey;
using corvui::penrig::PathInterface;
using corvui::penrig::PathSuite;

// The defaults span the whole range with no softness: black at 0, white at 255. A test that passes
// {} therefore gets a band as wide as the track.
struct Keys {
  i32 black = 0;
  i32 white = 255;
  i32 blackSoft = 0;
  i32 whiteSoft = 0;
};

// The parameter array a host passes, holding only what the geometry reads.
class Params {
 public:
  // The pointers refer to this object's own records, so a copied Params would still point into the
  // one it was copied from. Build one per case and keep it alive while the geometry reads it.
  explicit Params(const Keys& k) {
    for (std::size_t i = 0; i < records_.size(); ++i) pointers_[i] = &records_[i];
    records_[ParamBlackPoint].u.slider.Value = k.black;
    records_[ParamWhitePoint].u.slider.Value = k.white;
    records_[ParamBlackSoftness].u.slider.Value = k.blackSoft;
    records_[ParamWhiteSoftness].u.slider.Value = k.whiteSoft;
  }
  ParamRecord** get() { return pointers_.data(); }

 private:
  // Value-initialised, so parameters other than the four written by the constructor read as zero.
  std::array<ParamRecord, ParamTotal> records_{};
  std::array<ParamRecord*, ParamTotal> pointers_{};
};

// top, left, bottom, right: the order in which the rectangles are written out below.
std::array<int, 4> Tlbr(const MacRect& r) {
  // The 16-bit fields widen to int here, which lets gtest compare and print them as plain numbers.
  return {r.top, r.left, r.bottom, r.right};
}

// The rectangles are absolute, with the frame's left and top already added. The handles stand in
// the order of their indices: black, white, black softness, white softness.
struct LayoutCase {
  const char* name;
  i32 left, top;
  Keys keys;
  std::array<int, 4> track;
  std::array<std::array<int, 4>, 4> handles;
  std::array<int, 4> blackHit;
  std::array<int, 4> band;
};

// In the second case the black handle starts at 10 + 100 = 110 and its softness handle 10 further
// left, at 100. The white handle starts at 10 + 200 - 1 = 209 and its softness handle 20 further
// right, at 229. The band runs from 10 + 3 + 100 - 10 = 103 to 10 + 3 + 200 + 20 + 1 = 234, its
// right edge being exclusive.
const LayoutCase kLayoutCases[] = {
    {"defaults at the origin",
     0,
     0,
     {},
     {77, 3, 92, 259},
     {{{75, 0, 81, 6}, {75, 254, 81, 260}, {87, 0, 93, 6}, {87, 254, 93, 260}}},
     {73, -2, 83, 8},
     {77, 3, 92, 259}},
    {"offset frame with softnesses",
     10,
     20,
     {100, 200, 10, 20},
     {97, 13, 112, 269},
     {{{95, 110, 101, 116}, {95, 209, 101, 215}, {107, 100, 113, 106}, {107, 229, 113, 235}}},
     {93, 108, 103, 118},
     {97, 103, 112, 234}},
    // The band stops at the track's ends while the softness handles go on past them.
    {"black softness past the left end",
     0,
     0,
     {5, 255, 50, 0},
     {77, 3, 92, 259},
     {{{75, 5, 81, 11}, {75, 254, 81, 260}, {87, -45, 93, -39}, {87, 254, 93, 260}}},
     {73, 3, 83, 13},
     {77, 3, 92, 259}},
    {"white softness past the right end",
     0,
     0,
     {0, 250, 0, 30},
     {77, 3, 92, 259},
     {{{75, 0, 81, 6}, {75, 249, 81, 255}, {87, 0, 93, 6}, {87, 279, 93, 285}}},
     {73, -2, 83, 8},
     {77, 3, 92, 259}},
    // Rectangles are 16-bit: a frame 65536 to the right lands where the origin does.
    {"frame beyond 16 bits wraps",
     65536,
     65536,
     {},
     {77, 3, 92, 259},
     {{{75, 0, 81, 6}, {75, 254, 81, 260}, {87, 0, 93, 6}, {87, 254, 93, 260}}},
     {73, -2, 83, 8},
     {77, 3, 92, 259}},
};

TEST(ControlLayout, RectanglesFollowTheFrameAndTheKeys) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    Params params(c.keys);
    EXPECT_EQ(Tlbr(GetTrackRect(c.left, c.top)), c.track);
    for (i32 handle = HandleBlack; handle < HandleCount; ++handle)
      EXPECT_EQ(Tlbr(GetHandleRect(params.get(), c.left, c.top, handle)), c.handles[handle])
          << "handle " << handle;
    // The hit rectangle is the drawn handle grown by 2 on all four sides: {75, 0, 81, 6} becomes
    // {73, -2, 83, 8}. A change to either one has to keep that margin.
    EXPECT_EQ(Tlbr(GetHandleHitRect(params.get(), c.left, c.top, HandleBlack)), c.blackHit);
    EXPECT_EQ(Tlbr(GetBandRect(params.get(), c.left, c.top)), c.band);
  }
}

TEST(ControlLayout, LeftAndTopEdgesAreInsideRightAndBottomAreNot) {
  // The fields are top, left, bottom, right, while the points below are given as h, v. The columns
  // 20 to 39 and the rows 10 to 29 are inside.
  const MacRect r{10, 20, 30, 40};
  const struct {
    i32 h, v;
    bool inside;
  } points[] = {{20, 10, true},  {39, 29, true}, {40, 10, false},        {20, 30, false},
                {19, 15, false}, {25, 9, false}, {-32768, -32768, false}};
  for (const auto& p : points)
    EXPECT_EQ(PointInRect(r, p.h, p.v), p.inside) << "(" << p.h << ", " << p.v << ")";
}

TEST(ControlLayout, RectangleRoutines) {
  MacRect r;
  // The arguments run left, top, right, bottom, unlike the order of the fields, which is why 1, 2,
  // 3, 4 comes back as {2, 1, 4, 3}.
  MacSetRect(&r, 1, 2, 3, 4);
  EXPECT_EQ(Tlbr(r), (std::array<int, 4>{2, 1, 4, 3}));
  MacOffsetRect(&r, 10, -20);
  EXPECT_EQ(Tlbr(r), (std::array<int, 4>{-18, 11, -16, 13}));
  // A negative inset grows the rectangle and a positive one shrinks it. Horizontally 11 to 13
  // becomes 9 to 15; vertically -18 to -16 closes to -17 on both edges, and the empty result is
  // kept as it is.
  MacInsetRect(&r, -2, 1);
  EXPECT_EQ(Tlbr(r), (std::array<int, 4>{-17, 9, -17, 15}));
}

TEST(ControlLayout, SurroundAndHistogramBox) {
  // The surround is the track with 3 pixels added on each side: 77 - 3 = 74 at the top, 92 + 3 =
  // 95 at the bottom, hence a height of 21.
  const corvui::penrig::IntRect s0 = GetTrackSurround(0, 0);
  EXPECT_EQ((std::array<int, 4>{s0.x, s0.y, s0.width, s0.height}),
            (std::array<int, 4>{0, 74, 262, 21}));
  const corvui::penrig::IntRect s1 = GetTrackSurround(10, 20);
  EXPECT_EQ((std::array<int, 4>{s1.x, s1.y, s1.width, s1.height}),
            (std::array<int, 4>{10, 94, 262, 21}));
  const auto o = GetHistogramOrigin(10, 20);
  // Exact comparison holds because halves of this size have exact float values.
  EXPECT_EQ(o.x, 13.5f);
  EXPECT_EQ(o.y, 23.5f);
  // The box takes the frame's full 32 bits, unlike the rectangles.
  EXPECT_EQ(GetHistogramOrigin(70000, 0).x, 70003.5f);
}

// A path suite that keeps the calls made into it, and fails the nth one when asked.
struct PathLog {
  std::vector<std::string> calls;
  // Counted from 1. At 0 no call fails, since the log already holds one entry when the first
  // comparison is made.
  int failAt = 0;
  i32 code = 0;
};
// The suite's functions receive no context of their own, so they find the current log here. Build
// sets it before it calls into the module.
thread_local PathLog* tLog = nullptr;

std::string Fmt(float x, float y) {
  char text[64];
  std::snprintf(text, sizeof text, "%g %g", static_cast<double>(x), static_cast<double>(y));
  return text;
}
i32 Note(const std::string& call) {
  // Recorded before the result is chosen, so a failing call appears in the log too.
  tLog->calls.push_back(call);
  return static_cast<int>(tLog->calls.size()) == tLog->failAt ? tLog->code : 0;
}
i32 LogMoveTo(PathInterface*, float x, float y) {
  return Note("M " + Fmt(x, y));
}
i32 LogLineTo(PathInterface*, float x, float y) {
  return Note("L " + Fmt(x, y));
}
i32 LogClose(PathInterface*) {
  return Note("Z");
}
// Outlines may use these three operations. A call through one of the null slots would crash the
// test rather than pass unnoticed.
const PathSuite kLogSuite{&LogMoveTo, &LogLineTo, nullptr, nullptr, nullptr, &LogClose};

PathInterface* SomePath() {
  // The address merely has to be non-null, because a null path takes a different route; the
  // logging functions ignore it.
  static char storage;
  return reinterpret_cast<PathInterface*>(&storage);
}

enum class Shape { Band, LeftPiece, RightPiece };

// Runs one outline builder with its calls going to the given log, and returns the builder's own
// code. The parameters live until the builder has returned.
i32 Build(Shape shape, const Keys& keys, i32 left, i32 top, PathLog& log,
          PathInterface* path = SomePath()) {
  Params params(keys);
  tLog = &log;
  switch (shape) {
    case Shape::Band:
      return AddBandOutline(params.get(), left, top, &kLogSuite, path);
    case Shape::LeftPiece:
      return AddOuterOutline(params.get(), left, top, 1, &kLogSuite, path);
    default:
      return AddOuterOutline(params.get(), left, top, 0, &kLogSuite, path);
  }
}

struct OutlineCase {
  const char* name;
  Shape shape;
  i32 left, top;
  Keys keys;
  std::vector<std::string> calls;
};

// The offset band's lower left corner is 10 + 3 + 100 - 10 + 0.5 = 103.5, and its upper left
// corner lies the softness of 10 further right. The left piece shares these two corners with the
// band, while the right piece starts one pixel beyond the band's right side.
TEST(ControlOutlines, PointsInPixelCentres) {
  const Keys offsetKeys{100, 200, 10, 20};
  const OutlineCase cases[] = {
      {"band, defaults",
       Shape::Band,
       0,
       0,
       {},
       {"M 3.5 90.5", "L 3.5 78.5", "L 257.5 78.5", "L 257.5 90.5", "L 3.5 90.5", "Z"}},
      {"band, offset frame",
       Shape::Band,
       10,
       20,
       offsetKeys,
       {"M 103.5 110.5", "L 113.5 98.5", "L 212.5 98.5", "L 232.5 110.5", "L 103.5 110.5", "Z"}},
      {"left piece",
       Shape::LeftPiece,
       10,
       20,
       offsetKeys,
       {"M 13.5 98.5", "L 113.5 98.5", "L 103.5 110.5", "L 13.5 110.5", "L 13.5 98.5", "Z"}},
      {"right piece",
       Shape::RightPiece,
       10,
       20,
       offsetKeys,
       {"M 268.5 98.5", "L 268.5 110.5", "L 233.5 110.5", "L 213.5 98.5", "L 268.5 98.5", "Z"}},
      // Outline points are not clamped to the track.
      {"band past the left end",
       Shape::Band,
       0,
       0,
       {5, 255, 50, 0},
       {"M -41.5 90.5", "L 8.5 78.5", "L 257.5 78.5", "L 257.5 90.5", "L -41.5 90.5", "Z"}},
  };
  for (const OutlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    PathLog log;
    EXPECT_EQ(Build(c.shape, c.keys, c.left, c.top, log), 0);
    EXPECT_EQ(log.calls, c.calls);
  }
}

TEST(ControlOutlines, FirstFailingOperationEndsTheOutline) {
  // A band takes six operations: one move, four lines and a close. The code differs for each
  // position, so a code from the wrong call would show.
  for (int failAt = 1; failAt <= 6; ++failAt) {
    SCOPED_TRACE("failing operation " + std::to_string(failAt));
    PathLog log;
    log.failAt = failAt;
    log.code = 40 + failAt;
    EXPECT_EQ(Build(Shape::Band, {}, 0, 0, log), 40 + failAt);
    EXPECT_EQ(static_cast<int>(log.calls.size()), failAt);
  }
}

TEST(ControlOutlines, MissingPathGetsNothing) {
  // A null path counts as success with nothing to do, so callers need not test for it first.
  for (Shape shape : {Shape::Band, Shape::LeftPiece, Shape::RightPiece}) {
    PathLog log;
    EXPECT_EQ(Build(shape, {}, 0, 0, log, nullptr), 0);
    EXPECT_TRUE(log.calls.empty());
  }
}

}  // namespace

// Where the preview window puts the image, the control and the status line, and how a window
// pixel becomes a control coordinate.
#include "preview/layout.h"

#include <gtest/gtest.h>

namespace {

using preview::FitInside;
using preview::FloorDiv;
using preview::Layout;
using preview::Size;

constexpr Size kControl{262, 102};

// C++ division truncates toward zero, so -1 / 2 would give 0 and a pixel just left of the origin
// would count as column zero. Rounding down gives -1, and -3 / 2 gives -2, while exact quotients
// such as -6 / 3 stay as they are.
TEST(PreviewLayout, WindowPixelsLeftOfTheWindowStayLeftOfColumnZero) {
  struct Case {
    int a, b, quotient;
  } cases[] = {{0, 2, 0}, {5, 2, 2}, {-1, 2, -1}, {-2, 2, -1}, {-3, 2, -2}, {-6, 3, -2}, {7, 1, 7}};
  for (const Case& c : cases) EXPECT_EQ(FloorDiv(c.a, c.b), c.quotient) << c.a << " / " << c.b;
}

TEST(PreviewLayout, AnImageIsShrunkToFitWithItsShapeAndNeverEnlarged) {
  struct Case {
    // The tighter side sets the scale and the other is rounded down. For 3840 x 2160 in 1280 x
    // 700, full width would need 720 rows, so the height rules: 3840 * 700 / 2160 = 1244.4, kept
    // as 1244.
    Size image, area, fit;
  } cases[] = {
      {{600, 400}, {1280, 700}, {600, 400}},     // fits: its own size
      {{3840, 2160}, {1280, 700}, {1244, 700}},  // the height decides
      {{1920, 1080}, {1000, 900}, {1000, 562}},  // the width decides
      {{100000, 1}, {640, 480}, {640, 1}},       // a sliver keeps a row
      {{600, 400}, {0, 480}, {0, 0}},            // no area, no image
      {{0, 0}, {640, 480}, {0, 0}},
  };
  for (const Case& c : cases) {
    const Size fit = FitInside(c.image, c.area);
    EXPECT_EQ(fit, c.fit) << c.image.width << " x " << c.image.height << " in " << c.area.width
                          << " x " << c.area.height << ": " << fit.width << " x " << fit.height;
  }
}

TEST(PreviewLayout, TheFrameLiesOnWholeControlPixelsBelowTheImage) {
  for (int scale : {1, 2, 3, 5})
    for (Size window : {Size{600, 668}, Size{1281, 1023}, Size{2000, 500}, Size{801, 777}}) {
      SCOPED_TRACE(std::to_string(scale) + "x, window " + std::to_string(window.width) + " x " +
                   std::to_string(window.height));
      // The image is larger than every window in the list, so it has to be shrunk each time.
      const Layout l = preview::LayOut(window, {3840, 2160}, kControl, scale);
      EXPECT_EQ(l.frameX % scale, 0);
      EXPECT_EQ(l.frameY % scale, 0);
      // The frame's corner is the first window pixel of its control pixel.
      EXPECT_EQ(l.ToControl(l.frameX) * scale, l.frameX);
      // One window pixel to the left already belongs to the previous control column. At 3x with
      // the frame at 300, pixel 299 maps to 99.
      EXPECT_EQ(l.ToControl(l.frameX - 1), l.frameX / scale - 1);
      EXPECT_EQ(l.panel.width, (kControl.width + 2 * preview::kPanelPadding) * scale);
      EXPECT_EQ(l.frameX - l.panel.x, preview::kPanelPadding * scale);
      EXPECT_EQ(l.panel.y, l.imageArea.y + l.imageArea.height);
      EXPECT_EQ(l.status.y, l.panel.y + l.panel.height);
      // The status line takes what is left below the panel, and its height is zero once the panel
      // reaches past the window's bottom. At 5x the control alone needs 510 rows, more than the
      // 500 of one window here.
      EXPECT_EQ(l.status.y + l.status.height, std::max(window.height, l.status.y));
      EXPECT_GE(l.shown.x, 0);
      EXPECT_LE(l.shown.x + l.shown.width, l.imageArea.width);
      EXPECT_LE(l.shown.y + l.shown.height, l.imageArea.height);
    }
}

TEST(PreviewLayout, TheStartingWindowShowsASmallImageWholeAndALargeOneWithinTheScreen) {
  const Size least = preview::MinimumWindow(kControl, 2);
  const Size small = preview::StartingWindow({600, 400}, kControl, 2, {1280, 960});
  // Laying out the suggested window again checks that both functions reserve the same room around
  // the image.
  const Layout smallLayout = preview::LayOut(small, {600, 400}, kControl, 2);
  EXPECT_EQ(smallLayout.shown.width, 600);
  EXPECT_EQ(smallLayout.shown.height, 400);

  const Size large = preview::StartingWindow({7680, 4320}, kControl, 2, {1280, 960});
  EXPECT_LE(large.width, 1280);
  EXPECT_LE(large.height, 960);
  // The screen limit must not push the window below the minimum; both bounds can hold only because
  // the minimum fits in 1280 x 960.
  EXPECT_GE(large.width, least.width);
  EXPECT_GE(large.height, least.height);

  const Size tiny = preview::StartingWindow({8, 8}, kControl, 2, {1280, 960});
  EXPECT_EQ(tiny, least);
}

}  // namespace

// The picture the preview composes: images scaled over a checkerboard or as their matte, the
// proxy's averaging, and drawing kept inside the canvas.
#include "preview/view.h"

#include <gtest/gtest.h>

#include "hostsim/image.h"

namespace {

using preview::Canvas;
using preview::Rect;
using preview::Size;

// Each test builds small host images pixel by pixel, passes them to the preview's drawing or
// shrinking code and compares single results with values worked out by hand. OnePixel makes a
// one-pixel image of either depth, which DrawImage then stretches over a whole rectangle. Channel
// values are given in the image's own depth, so full scale is 255 at 8 bits and 32768 at 16.
hostsim::Image OnePixel(int depth, std::uint32_t a, std::uint32_t r, std::uint32_t g,
                        std::uint32_t b) {
  hostsim::Image image(1, 1, depth);
  image.SetPixel(0, 0, a, r, g, b);
  return image;
}

TEST(PreviewView, APixelShowsOverTheCheckerboardOrAsItsMatteAtEitherDepth) {
  // Scales an 8-bit value to the host's 16-bit range, so a 16-bit case can ask for the same half
  // coverage as its 8-bit counterpart.
  const auto on16 = [](std::uint32_t v) { return hostsim::EightToHost16(v); };
  struct Case {
    const char* what;
    hostsim::Image image;
    // When set, alpha is drawn as grey and colour is ignored: alpha 77 gives 0x4D4D4D although the
    // pixel is white.
    bool matte;
    // Half red over light 0xCC: red is (255 * 128 + 204 * 127) / 255 = 229.6, so 0xE6; green and
    // blue are 101.6, so 0x66.
    std::uint32_t light, dark;  // over the checkerboard's light and dark squares
  } cases[] = {
      {"opaque red", OnePixel(8, 255, 255, 0, 0), false, 0xFF0000, 0xFF0000},
      {"transparent", OnePixel(8, 0, 255, 0, 0), false, 0xCCCCCC, 0x999999},
      {"half red", OnePixel(8, 128, 255, 0, 0), false, 0xE66666, 0xCC4C4C},
      {"16-bit opaque blue", OnePixel(16, 32768, 0, 0, 32768), false, 0x0000FF, 0x0000FF},
      {"16-bit half green", OnePixel(16, on16(128), 0, on16(255), 0), false, 0x66E666, 0x4CCC4C},
      {"matte", OnePixel(8, 77, 255, 255, 255), true, 0x4D4D4D, 0x4D4D4D},
      {"16-bit matte", OnePixel(16, 32768, 0, 0, 0), true, 0xFFFFFF, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    Canvas canvas;
    canvas.Resize({16, 16});
    preview::DrawImage(c.image, c.matte, canvas, {0, 0, 16, 16});
    EXPECT_EQ(canvas.Row(0)[0], c.light) << c.what;
    // Eight pixels along one axis changes the square's shade; eight along both, as below, brings
    // the light one back.
    EXPECT_EQ(canvas.Row(0)[8], c.dark) << c.what;
    EXPECT_EQ(canvas.Row(8)[8], c.light) << c.what;
  }
}

TEST(PreviewView, AnImageScaledDownTakesItsNearestPixels) {
  hostsim::Image image(4, 2, 8);
  // Red encodes the column and green the row, so a drawn colour tells which source pixel was
  // taken.
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 2; ++y) image.SetPixel(x, y, 255, 60 * x, 100 * y, 0);
  Canvas canvas;
  canvas.Resize({2, 1});
  preview::DrawImage(image, false, canvas, {0, 0, 2, 1});
  // Centres at 1 and 3 of the columns, 1 of the rows.
  EXPECT_EQ(canvas.Row(0)[0], 0x3C6400u);
  // Column 3 has red 180 (0xB4) and row 1 green 100 (0x64); blending neighbours would give other
  // values.
  EXPECT_EQ(canvas.Row(0)[1], 0xB46400u);
}

TEST(PreviewView, DrawingIsKeptInsideTheCanvas) {
  const hostsim::Image image = OnePixel(8, 255, 255, 255, 255);
  Canvas canvas;
  canvas.Resize({8, 8});
  for (const Rect at : {Rect{-4, -4, 8, 8}, Rect{6, 6, 8, 8}, Rect{-20, 2, 4, 4}}) {
    // Cleared to 0 for each rectangle, since any nonzero pixel counts as touched below.
    canvas.Fill({0, 0, 8, 8}, 0);
    preview::DrawImage(image, false, canvas, at);
    canvas.Fill(at, 0x123456);
    int touched = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) touched += canvas.Row(y)[x] != 0 ? 1 : 0;
    // The overlap is 4 * 4 = 16 for the first rectangle, 2 * 2 = 4 for the second. The third lies
    // wholly to the left, its width comes out as -16, and the clamp makes that 0.
    const int inside = std::max(0, std::min(at.x + at.width, 8) - std::max(at.x, 0)) *
                       std::max(0, std::min(at.y + at.height, 8) - std::max(at.y, 0));
    EXPECT_EQ(touched, inside) << at.x << "," << at.y;
  }
}

TEST(PreviewView, TheProxyAveragesEachPixelsShareRoundedToNearest) {
  hostsim::Image eight(2, 2, 8);
  eight.SetPixel(0, 0, 255, 0, 10, 255);
  eight.SetPixel(1, 0, 255, 1, 20, 255);
  eight.SetPixel(0, 1, 0, 1, 30, 0);
  eight.SetPixel(1, 1, 0, 1, 41, 0);
  const hostsim::Image one = preview::Shrink(eight, {1, 1});
  EXPECT_EQ(one.Depth(), 8);
  EXPECT_EQ(one.At(0, 0, hostsim::kAlpha), 128u);  // 127.5 up
  EXPECT_EQ(one.At(0, 0, hostsim::kRed), 1u);      // 0.75
  EXPECT_EQ(one.At(0, 0, hostsim::kGreen), 25u);   // 25.25
  // Colour is averaged without weighting by alpha: (255 + 255 + 0 + 0) / 4 = 127.5, although the
  // two zeros belong to fully transparent pixels.
  EXPECT_EQ(one.At(0, 0, hostsim::kBlue), 128u);

  // Five columns into two: every source column is counted, in shares of two and three.
  hostsim::Image deep(5, 1, 16);
  for (int x = 0; x < 5; ++x) deep.SetPixel(x, 0, 32768, 1000 * x, 0, 0);
  const hostsim::Image two = preview::Shrink(deep, {2, 1});
  EXPECT_EQ(two.Depth(), 16);
  EXPECT_EQ(two.At(0, 0, hostsim::kRed), 500u);
  // Columns 2 to 4 average (2000 + 3000 + 4000) / 3; columns 0 and 1 gave 500.
  EXPECT_EQ(two.At(1, 0, hostsim::kRed), 3000u);
  EXPECT_EQ(two.At(1, 0, hostsim::kAlpha), 32768u);
}

}  // namespace

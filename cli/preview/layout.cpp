/*
 * Divides a window into three bands from top to bottom: the image, the control's panel and the
 * status line. LayOut splits a window of given size, while MinimumWindow and StartingWindow work
 * the other way and find window sizes that leave room for the bands. The control's size comes in
 * control pixels and is multiplied by the scale; the other sizes are window pixels. Nothing is
 * kept between calls.
 */
#include "preview/layout.h"

#include <algorithm>
#include <cstdint>

namespace preview {

namespace {

// Control pixels of the status line's height, and of the least image area a window keeps.
constexpr int kStatusRows = 12;
constexpr int kLeastImageRows = 16;

Size PanelSize(Size control, int scale) {
  return {(control.width + 2 * kPanelPadding) * scale,
          (control.height + 2 * kPanelPadding) * scale};
}

}  // namespace

// Rounds towards minus infinity, where C++ division truncates towards zero: -1 over 2 gives -1,
// not 0. `b` must not be zero.
int FloorDiv(int a, int b) {
  const int q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

Size FitInside(Size image, Size area) {
  if (image.width <= 0 || image.height <= 0 || area.width <= 0 || area.height <= 0) return {};
  if (image.width <= area.width && image.height <= area.height) return image;
  // Scaled by the tighter of the two ratios; 64-bit, for images of any size.
  const auto iw = static_cast<std::int64_t>(image.width);
  const auto ih = static_cast<std::int64_t>(image.height);
  Size fit;
  // Compares the two ratios by cross-multiplying, so nothing is rounded yet. For 4000 x 3000 in
  // 800 x 500, 2,000,000 is less than 2,400,000, so the height binds and the width becomes 666.
  if (iw * area.height >= ih * area.width) {
    fit.width = area.width;
    fit.height = static_cast<int>(ih * area.width / iw);
  } else {
    fit.height = area.height;
    fit.width = static_cast<int>(iw * area.height / ih);
  }
  // A very thin image can round to nothing: 5000 x 2 in 1000 x 500 gets height 0, raised to 1
  // here.
  fit.width = std::max(fit.width, 1);
  fit.height = std::max(fit.height, 1);
  return fit;
}

Layout LayOut(Size window, Size image, Size control, int scale) {
  Layout layout;
  layout.scale = scale;
  const Size panel = PanelSize(control, scale);
  const int statusHeight = kStatusRows * scale;
  // The image takes what is left, in whole control pixels so that the frame below stays on them.
  const int imageRows = std::max(0, window.height - panel.height - statusHeight);
  layout.imageArea = {0, 0, window.width, imageRows / scale * scale};
  const Size fit = FitInside(image, {layout.imageArea.width, layout.imageArea.height});
  layout.shown = {(layout.imageArea.width - fit.width) / 2,
                  (layout.imageArea.height - fit.height) / 2, fit.width, fit.height};
  // Centred, then moved left to a multiple of the scale: window 807, panel 600 and scale 2 give
  // 103, then 102. In a window narrower than the panel it starts at 0 and runs off the right.
  layout.panel = {FloorDiv(std::max(0, window.width - panel.width) / 2, scale) * scale,
                  layout.imageArea.height, panel.width, panel.height};
  layout.frameX = layout.panel.x + kPanelPadding * scale;
  layout.frameY = layout.panel.y + kPanelPadding * scale;
  const int statusTop = layout.panel.y + panel.height;
  layout.status = {0, statusTop, window.width, std::max(0, window.height - statusTop)};
  return layout;
}

Size MinimumWindow(Size control, int scale) {
  const Size panel = PanelSize(control, scale);
  return {panel.width, panel.height + (kStatusRows + kLeastImageRows) * scale};
}

Size StartingWindow(Size image, Size control, int scale, Size screen) {
  const Size least = MinimumWindow(control, scale);
  const int below = PanelSize(control, scale).height + kStatusRows * scale;
  // On a screen too short for the bands the fit is empty, and the least window decides below.
  const Size fit = FitInside(image, {screen.width, screen.height - below});
  return {std::max(least.width, fit.width), std::max(least.height, fit.height + below)};
}

}  // namespace preview

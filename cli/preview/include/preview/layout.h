// Where the preview window puts its pieces: the image on top, the host's panel with the control
// below it, the status line at the bottom. The control's frame lies on whole control pixels, so
// that a window pixel's control coordinate is the pixel divided by the scale.
#pragma once

namespace preview {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
  bool Contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

// Control pixels of the host's panel around the control's frame on every side.
inline constexpr int kPanelPadding = 10;

// Rounds towards minus infinity: a pointer left of the window is left of column 0.
int FloorDiv(int a, int b);

// The image scaled down to fit the area with its shape kept, never enlarged; nothing when the
// area is empty.
Size FitInside(Size image, Size area);

struct Layout {
  int scale = 1;
  Rect imageArea;  // the image's place, the checkerboard's too
  Rect shown;      // the image scaled to fit, centred in the area
  Rect panel;      // the control's picture: the frame with the panel around it
  Rect status;
  // Window pixels of the frame's top-left corner: multiples of the scale.
  int frameX = 0;
  int frameY = 0;

  int ToControl(int windowPixel) const { return FloorDiv(windowPixel, scale); }
};

// `control` is the control's size in control pixels. A window smaller than MinimumWindow gets
// an empty image area.
Layout LayOut(Size window, Size image, Size control, int scale);

Size MinimumWindow(Size control, int scale);

// The image at most its own size, with the panel and the status line under it, all within
// `screen`, and never narrower or lower than MinimumWindow.
Size StartingWindow(Size image, Size control, int scale, Size screen);

}  // namespace preview

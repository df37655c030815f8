// The window's picture as the preview composes it before handing it to the screen: the image
// scaled to its place, the control's picture, plain fills.
#pragma once

#include <cstdint>
#include <vector>

#include "hostsim/image.h"
#include "preview/layout.h"

namespace preview {

// 0x00RRGGBB words, row after row.
class Canvas {
 public:
  void Resize(Size size);
  Size GetSize() const { return size_; }
  std::uint32_t* Row(int y) {
    return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size_.width);
  }
  const std::uint32_t* Data() const { return pixels_.data(); }
  // Clipped to the canvas, as every drawing below is.
  void Fill(Rect at, std::uint32_t colour);
  // `pixels` (rows `stride` bytes apart) with its top-left corner at (x, y); alpha is dropped.
  void Copy(const std::uint32_t* pixels, int stride, Size size, int x, int y);

 private:
  Size size_;
  std::vector<std::uint32_t> pixels_;
};

// The image scaled into `at` (the nearest pixel for each), over a checkerboard; with `matte`,
// its alpha as grey instead.
void DrawImage(const hostsim::Image& image, bool matte, Canvas& canvas, Rect at);

// The image made smaller by averaging each pixel's share of it, at the same depth; colour and
// alpha are averaged alike.
hostsim::Image Shrink(const hostsim::Image& image, Size to);

}  // namespace preview

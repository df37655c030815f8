/*
 * Holds a four-channel image of 8 or 16 bits per channel in one byte buffer, whose rows may be
 * longer than their pixels. Access by coordinates goes through one checked offset calculation,
 * while World lends the same buffer to the module.
 */
#include "hostsim/image.h"

#include <cstring>
#include <stdexcept>

namespace hostsim {

// The gutter is counted in pixels: width 10 with gutter 2 at depth 16 gives 12 * 8 = 96 bytes per
// row.
Image::Image(int width, int height, int depth, int gutter)
    : Image(WithRowBytes(width, height, depth, (width + gutter) * (depth == 16 ? 8 : 4))) {}

Image Image::WithRowBytes(int width, int height, int depth, int rowBytes) {
  if (depth != 8 && depth != 16) throw std::invalid_argument("image depth must be 8 or 16");
  if (width < 0 || height < 0) throw std::invalid_argument("image size must not be negative");
  Image image;
  image.width_ = width;
  image.height_ = height;
  image.depth_ = depth;
  if (rowBytes < width * image.PixelSize())
    throw std::invalid_argument("image rows are shorter than their pixels");
  image.rowBytes_ = rowBytes;
  image.bytes_.assign(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height), 0);
  return image;
}

// At depth 16 with 96-byte rows, x 2, y 1, channel 3 lies at 96 + 2 * 8 + 3 * 2 = 118.
std::size_t Image::Offset(int x, int y, int channel) const {
  if (x < 0 || x >= width_ || y < 0 || y >= height_ || channel < 0 || channel > 3)
    throw std::out_of_range("pixel outside the image");
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(rowBytes_) +
         static_cast<std::size_t>(x * PixelSize() + channel * (depth_ / 8));
}

std::uint32_t Image::At(int x, int y, int channel) const {
  const std::size_t at = Offset(x, y, channel);
  if (depth_ == 8) return bytes_[at];
  std::uint16_t v;
  // Copying bytes avoids reading a 16-bit value through a char buffer's pointer.
  std::memcpy(&v, &bytes_[at], sizeof v);
  return v;
}

void Image::Set(int x, int y, int channel, std::uint32_t value) {
  const std::size_t at = Offset(x, y, channel);
  if (depth_ == 8) {
    // Larger values wrap: 256 is stored as 0.
    bytes_[at] = static_cast<unsigned char>(value);
    return;
  }
  const auto v = static_cast<std::uint16_t>(value);
  std::memcpy(&bytes_[at], &v, sizeof v);
}

void Image::SetPixel(int x, int y, std::uint32_t a, std::uint32_t r, std::uint32_t g,
                     std::uint32_t b) {
  Set(x, y, kAlpha, a);
  Set(x, y, kRed, r);
  Set(x, y, kGreen, g);
  Set(x, y, kBlue, b);
}

// Leaves out the row padding, so images with different row lengths can be compared.
std::vector<unsigned char> Image::PixelBytes() const {
  std::vector<unsigned char> pixels;
  const std::size_t row = static_cast<std::size_t>(width_ * PixelSize());
  pixels.reserve(row * static_cast<std::size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(y) * rowBytes_;
    pixels.insert(pixels.end(), begin, begin + static_cast<std::ptrdiff_t>(row));
  }
  return pixels;
}

bandkey::PixelWorld Image::World() {
  bandkey::PixelWorld world{};
  world.WorldFlags = Deep() ? bandkey::WorldFlagDeep : 0;
  // Borrowed, not copied: the image must outlive the world, and writes through it change the
  // image.
  world.Data = bytes_.empty() ? nullptr : bytes_.data();
  world.RowBytes = rowBytes_;
  world.Width = width_;
  world.Height = height_;
  return world;
}

}  // namespace hostsim

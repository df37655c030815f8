// An image as the host hands it to an effect: alpha-first ARGB pixels of 8 or 16 bits per
// channel (16-bit channels on the host's 0-32768 scale), rows RowBytes apart, any gutter after
// each row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bandkey/abi/records.h"

namespace hostsim {

enum ChannelIndex : int { kAlpha = 0, kRed = 1, kGreen = 2, kBlue = 3 };

// Full on the host's 16-bit scale.
inline constexpr std::uint32_t kFull16 = 32768;

// A value on a scale of 0-from moved to a scale of 0-to, rounded to nearest with halves up; a
// value above from counts as from. Every conversion between the files' and the host's scales.
constexpr std::uint32_t Rescale(std::uint32_t v, std::uint32_t from, std::uint32_t to) {
  return static_cast<std::uint32_t>((std::uint64_t{std::min(v, from)} * to + from / 2) / from);
}

// An 8-bit value on the host's 16-bit scale and back; a 16-bit file's value (0-65535) from it.
constexpr std::uint32_t EightToHost16(std::uint32_t v) {
  return Rescale(v, 255, kFull16);
}
constexpr std::uint32_t Host16ToEight(std::uint32_t v) {
  return Rescale(v, kFull16, 255);
}
constexpr std::uint32_t Host16ToSixteen(std::uint32_t v) {
  return Rescale(v, kFull16, 65535);
}

class Image {
 public:
  Image() = default;
  // `gutter` pixels after each row; rows are (width + gutter) × pixel size bytes apart.
  Image(int width, int height, int depth, int gutter = 0);
  // Rows exactly `rowBytes` apart (at least width × pixel size).
  static Image WithRowBytes(int width, int height, int depth, int rowBytes);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Depth() const { return depth_; }
  int RowBytes() const { return rowBytes_; }
  int PixelSize() const { return depth_ == 16 ? 8 : 4; }
  bool Deep() const { return depth_ == 16; }
  std::uint32_t FullValue() const { return depth_ == 16 ? kFull16 : 255; }

  std::uint32_t At(int x, int y, int channel) const;
  void Set(int x, int y, int channel, std::uint32_t value);
  void SetPixel(int x, int y, std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b);

  // Every byte, gutters included.
  std::vector<unsigned char>& Bytes() { return bytes_; }
  const std::vector<unsigned char>& Bytes() const { return bytes_; }
  // Only the pixels, row after row, without the gutters.
  std::vector<unsigned char> PixelBytes() const;

  // The world the host passes: its flag says the depth, its data is this image's memory.
  bandkey::PixelWorld World();

 private:
  std::size_t Offset(int x, int y, int channel) const;

  int width_ = 0;
  int height_ = 0;
  int depth_ = 8;
  int rowBytes_ = 0;
  std::vector<unsigned char> bytes_;
};

}  // namespace hostsim

// The common PNG decoded here rather than by libpng's streaming inflate: grey, grey and alpha,
// RGB or RGBA of 8 or 16 bits, not interlaced, without a palette or a transparent colour. Its
// image data is joined and inflated whole with libdeflate, its rows unfiltered, and its samples
// laid out as OpenImageIO 2.4 gives them (16-bit ones in native order, straight alpha, no gamma
// applied). Any other PNG is left to OpenImageIO. Pure: bytes in, pixels or a reason out.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace engine {

// What OpenImageIO's header says of the image; the file's own header must say the same.
struct PngShape {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 to 4
  int bits = 0;      // 8 or 16
};

struct PngDecode {
  enum How {
    kDecoded,  // every pixel is the file's
    kNotOurs,  // a form left to OpenImageIO (`reason` says which)
    kDamaged,  // refused: `reason` says why
  } how = kNotOurs;
  std::string reason;
};

// Decodes the PNG held in `file` into `pixels`, width × height × channels samples row after
// row, each of bits / 8 bytes. `file` is scratch: the image data is joined in place. `pixels`
// is written only where the file is one of ours and of `shape` (and then wholly, unless the
// file is damaged).
PngDecode DecodePng(std::span<unsigned char> file, const PngShape& shape,
                    std::span<unsigned char> pixels);

// The file at `path` read whole and decoded; a file that cannot be read is left to OpenImageIO.
PngDecode ReadPng(const std::string& path, const PngShape& shape, std::span<unsigned char> pixels);

}  // namespace engine

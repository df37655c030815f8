// A file keyed through the host's worlds: the module sees straight colour on its scale, and only
// its alpha comes back into the file.
#pragma once

#include <cstddef>
#include <string>

#include "files/image_io.h"
#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "keyer/render.h"
#include "system/run.h"

namespace engine {

// The image the host hands the module, at `depth` (8 or 16): straight colour and alpha clipped
// to 0-1. `clipped` counts the pixels that had a value outside 0-1 (or not a number). Both this
// and TakeAlpha share the rows among `threads`.
hostsim::Image ForKey(const FileImage& file, int depth, std::size_t& clipped, int threads);

// The module's alpha (`keyed`), converted back to the file's scale with rounding to nearest,
// replaces the file's; a premultiplied file's colour is premultiplied by it instead of the old
// alpha. Where the module left alpha as it was in `input`, the file's own value stays: it is
// the one that value came from. Colour of a straight file is left bit for bit.
void TakeAlpha(FileImage& file, const hostsim::Image& input, const hostsim::Image& keyed,
               int threads);

// Samples where their owner keeps them (an array of another program, say), read and written in
// place: `channels` samples of one type a pixel (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA) at any
// strides in bytes. Grey is keyed as R, G and B alike, as a grey file is; without alpha a pixel
// is opaque.
struct SampleLayout {
  Sample sample = Sample::kUint8;
  int width = 0;
  int height = 0;
  int channels = 4;
  bool premultiplied = false;
  std::ptrdiff_t rowStride = 0, pixelStride = 0, channelStride = 0;

  // Rows after one another, pixels side by side, no gaps.
  static SampleLayout Packed(Sample sample, int width, int height, int channels,
                             bool premultiplied);
  bool HasAlpha() const { return channels == 2 || channels == 4; }
};

// ForKey of samples so laid out, into `world` (their size, at its depth), which a caller may
// keep from frame to frame; the pixels clipped.
std::size_t IntoWorld(const SampleLayout& layout, const unsigned char* samples,
                      hostsim::Image& world, int threads);

// TakeAlpha from `source` into `result`, which holds the same pixels in `to`'s layout (the same
// type and colour, with alpha): every pixel is written, as the source has it but for what the
// module changed. `result` may be `source` itself, with the same layout.
void KeyedInto(const SampleLayout& from, const unsigned char* source, const SampleLayout& to,
               unsigned char* result, const hostsim::Image& input, const hostsim::Image& keyed,
               int threads);

// The module's render of `world` into `keyed`. Throws Interrupted when the run was stopped,
// and otherwise a CommandError about `path` when the module failed or, where `counts` asks for
// one, left no histogram: one wording wherever a file or pixels are keyed.
keyer::RenderResult RenderOrFail(const Run& run, hostsim::Effect& effect, hostsim::Image& world,
                                 hostsim::Image& keyed, const keyer::KeyValues& values,
                                 const std::string& path, bool counts);

}  // namespace engine

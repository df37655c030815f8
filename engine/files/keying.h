// A file keyed through the host's worlds: the module sees straight colour on its scale, and only
// its alpha comes back into the file.
#pragma once

#include <cstddef>

#include "files/image_io.h"
#include "hostsim/image.h"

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

}  // namespace engine

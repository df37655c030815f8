// A file read for the key, once for every command that keys one: its plate, the keyed layer and
// the host's world of it, in the pass its samples call for, and the warning it gives.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files/compression.h"
#include "files/image_io.h"
#include "files/keying.h"
#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "keyer/parameters.h"
#include "keyer/render.h"
#include "system/messages.h"

namespace engine {

struct KeyInput {
  Plate plate;
  FileImage layer;       // the keyed channels; PutBack returns them to the plate
  hostsim::Image world;  // what the host hands the module
  int depth = 8;
  std::vector<AboutFile> warnings;
};

// The pass for a file of `sample`: `asked` (8 or 16) when given, else 8 for 8-bit samples and 16
// for every other type.
int PassFor(Sample sample, int asked);

// Throws CommandError naming the file when it cannot be read.
KeyInput ReadForKey(Run& run, const std::string& path, const ReadOptions& options,
                    int depthAsked = 0);

// The warning for `clipped` values outside 0-1, which the key read clipped and `keeper` ("the
// file") keeps, without the name of what holds them.
std::string ClippedWarning(std::size_t clipped, const std::string& keeper);

// The module's alpha (`keyed`, from `given`) into the plate, in the convention of the result at
// `output` (the input's, for a matte alone), then the result and the matte, each where named;
// the plate and the layer are taken, so a caller that writes again passes copies. The note of
// a lossy compression replaced, or of a turn a result's format cannot record, when there is one
// to say.
std::optional<AboutFile> WriteKeyed(Run& run, Plate plate, FileImage layer,
                                    const hostsim::Image& given, const hostsim::Image& keyed,
                                    const std::string& output, const std::string& matte,
                                    const Compression& compression);

// A whole layer of a caller's own samples (its colour too, which the key leaves and PutBack
// therefore leaves where it need not convert it) into the plate, in the convention
// `premultiplied`, as PutBack puts the key's; an integer layer whose file stores fewer bits
// brought to them first, as TakeAlpha brings the module's alpha.
void PutBackLayer(Plate& plate, FileImage& layer, bool premultiplied);

}  // namespace engine

// What a verbose batch says of each file it reads and writes, and why: the words of every such
// note, in one place.
#pragma once

#include <string>

#include "files/compression.h"
#include "files/formats.h"
#include "files/image_io.h"
#include "system/messages.h"

namespace engine {

// "read: PNG, 1920 x 1080, 4 channels (R, G, B, A) of uint8; keyed R, G, B and A in the 8-bit
// pass", of the plate's keyed part (which of several, when it holds more).
AboutFile ReadNote(const Plate& plate, int depth);

// What the result at `target` is written as, of `what` ("matte"; empty for the image), and where
// its compression comes from: given, kept from the input of its format, or the default.
// `keepsInput` is false for what is made anew (a matte, a preview), which keeps nothing of it.
AboutFile WrittenNote(const ResultTarget& target, const std::string& what, const Plate& plate,
                      const Compression& compression, bool keepsInput);

}  // namespace engine

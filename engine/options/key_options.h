// The key and the reading of files as a front end is given them: one neutral record each, from
// which the engine's requests are made, whatever asked for them (options, keywords).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/image_io.h"
#include "keyer/parameters.h"

namespace engine {

struct KeyOptions {
  std::string channel{keyer::kChannelNames[keyer::SettingOf(keyer::ParamChannel).byDefault - 1]};
  keyer::KeyValues points;  // the four points; its channel and invert are the two beside it
  bool invert = keyer::SettingOf(keyer::ParamInvert).byDefault != 0;
  int frameLeft = 0;  // where the control's frame lies, for the commands that draw it
  int frameTop = 0;

  // What to say of a key the host allows but that keys (almost) nothing, if it is one.
  std::optional<std::string> Warning() const;
  keyer::KeyValues Values() const;
};

// How files are read for the key: the pass and the colour convention, the layer and the part.
struct ReadingOptions {
  int depth = 0;  // 0: 8 for 8-bit files, else 16
  bool premultiplied = false;
  bool straight = false;
  std::string layer;  // empty: the unprefixed colour, or the only layer there is
  std::string part;   // empty: the first image with the layer

  // What overrides the file's own word; nothing when the user said nothing.
  std::optional<bool> Premultiplied() const;
  // How files are read for the key, with at most `maxPixels` (0: what fits in memory).
  ReadOptions Files(std::uint64_t maxPixels = 0) const;
};

}  // namespace engine

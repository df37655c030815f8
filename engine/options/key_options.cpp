/*
 * Turns what the user chose into the records the engine works from, and words the warning for
 * crossed black and white points.
 */
#include "options/key_options.h"

namespace engine {

std::optional<std::string> KeyOptions::Warning() const {
  // Equal points pass without a warning.
  if (points.blackPoint <= points.whitePoint) return std::nullopt;
  return ("warning: the black point " + std::to_string(points.blackPoint) +
          " is above the white point " + std::to_string(points.whitePoint) +
          ": no value lies between them, so the key " +
          (invert ? "keeps nearly everything" : "keeps only what the softnesses let through"));
}

keyer::KeyValues KeyOptions::Values() const {
  // The channel and invert held in `points` are overwritten by the two fields beside it.
  keyer::KeyValues v = points;
  // The option's check has let only the names through.
  v.channel = keyer::ChannelByName(channel).value_or(keyer::ChannelLuminance);
  v.invert = invert ? 1 : 0;
  return v;
}

std::optional<bool> ReadingOptions::Premultiplied() const {
  // Straight alone gives false; if both flags are set, premultiplied wins.
  if (premultiplied || straight) return premultiplied;
  return std::nullopt;
}

ReadOptions ReadingOptions::Files(std::uint64_t maxPixels) const {
  ReadOptions options;
  options.maxPixels = maxPixels;
  options.premultiplied = Premultiplied();
  options.layer = layer;
  options.part = part;
  return options;
}

}  // namespace engine

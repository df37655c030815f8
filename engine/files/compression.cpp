/*
 * Turns the user's word for compression into a level and a PNG filter choice.
 */
#include "files/compression.h"

namespace engine {

std::optional<Compression> CompressionByName(std::string_view text) {
  if (text == "fast") return Compression{1, true, "fast"};
  if (text == "small") return Compression{9, false, "small"};
  if (text == "none") return Compression{0, false, "none"};
  // One digit is its own level: "7" gives 7, while "10" gives nothing.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9')
    return Compression{text[0] - '0', false, std::string(text)};
  return std::nullopt;
}

}  // namespace engine

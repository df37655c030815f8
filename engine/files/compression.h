// How hard the files written are compressed: one choice for every result, applied to
// the formats that deflate (PNG, TIFF, EXR) as each of them names it (its row of formats.h).
// Every choice is lossless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

struct Compression {
  int level = 1;              // zlib's: 0 stores, 9 packs tightest
  bool quickFilter = true;    // PNG: one cheap row filter instead of trying every one per row
  std::string name = "fast";  // as the user said it
  bool given = false;         // by the user: it replaces an input's own
};

// "none", "fast", "small", or a zlib level 0-9; nothing for anything else.
std::optional<Compression> CompressionByName(std::string_view text);

}  // namespace engine

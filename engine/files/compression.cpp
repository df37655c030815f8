#include "files/compression.h"

namespace engine {

namespace {

// libpng's row filter flags, as OpenImageIO's "png:filter" takes them.
constexpr int kPngFilterNone = 0x08;
constexpr int kPngFilterUp = 0x20;

}  // namespace

std::optional<Compression> CompressionByName(std::string_view text) {
  if (text == "fast") return Compression{1, true, "fast"};
  if (text == "small") return Compression{9, false, "small"};
  if (text == "none") return Compression{0, false, "none"};
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9')
    return Compression{text[0] - '0', false, std::string(text)};
  return std::nullopt;
}

void ApplyCompression(const Compression& compression, const std::string& format,
                      OIIO::ImageSpec& spec) {
  const int level = compression.level;
  if (format == "png") {
    spec.attribute("png:compressionLevel", level);
    // Filters only help the deflater; stored rows are best left as they are.
    if (level == 0)
      spec.attribute("png:filter", kPngFilterNone);
    else if (compression.quickFilter)
      spec.attribute("png:filter", kPngFilterUp);
  } else if (format == "tiff" || format == "openexr") {
    spec.attribute("compression",
                   level == 0 ? std::string("none") : "zip:" + std::to_string(level));
  }
}

}  // namespace engine

/*
 * Turns the text of --compression into a zlib level and a PNG filter choice, then into attributes
 * on an image spec. While parsing, the validator tries CompressionByName first and the option's
 * function calls it again to store the result. ApplyCompression must run before the writer is
 * opened with the spec, since it changes nothing but the spec.
 */
#include "files/compression.h"

namespace cli {

namespace {

// libpng's row filter flags, as OpenImageIO's "png:filter" takes them.
constexpr int kPngFilterNone = 0x08;
constexpr int kPngFilterUp = 0x20;

constexpr const char* kHelp =
    "How hard results are compressed, always losslessly. By default a result of the input's "
    "format keeps the input's lossless compression (a lossy one becomes the nearest lossless), "
    "zip at the level of fast, and any other result is fast. Given, it applies to every result: "
    "fast is zlib level 1 and, in PNG, one cheap row filter; small is level 9; none stores; 0-9 "
    "is that zlib level (PNG then tries every row filter on each row). PNG takes it as its zlib "
    "level, TIFF and EXR as zip at that level (none at 0); DPX is stored";

}  // namespace

// Matches exactly, case included, and takes a single digit only, so "10" and empty text give
// nothing. "1" has the same level as "fast" but not its quick filter.
std::optional<Compression> CompressionByName(std::string_view text) {
  if (text == "fast") return Compression{1, true, "fast"};
  if (text == "small") return Compression{9, false, "small"};
  if (text == "none") return Compression{0, false, "none"};
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9')
    return Compression{text[0] - '0', false, std::string(text)};
  return std::nullopt;
}

void AddCompressionOption(CLI::App& command, Compression& compression) {
  // The function holds a reference to the caller's compression, which must live until parsing is
  // done.
  command
      .add_option_function<std::string>(
          "--compression",
          [&compression](const std::string& text) {
            // The check below has let only the names through.
            compression = CompressionByName(text).value_or(Compression{});
            // Set after the assignment, which replaces the whole struct and would clear it.
            compression.given = true;
          },
          kHelp)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // CLI11 takes an empty string as success and other text as the error to show.
            return CompressionByName(text)
                       ? ""
                       : text + " is not a compression: name fast, small, none or a level 0-9";
          },
          "fast|small|none|0-9"))
      ->default_str(compression.name);
}

// Level 9 gives TIFF and EXR "zip:9". For PNG above level 0 without the quick filter, no filter
// attribute is set and the writer's own choice stands.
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

}  // namespace cli

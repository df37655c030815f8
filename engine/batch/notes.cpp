/*
 * Composes the sentences that tell how a plate was read and how a result was written. ReadNote
 * draws on the spec of the part that was keyed; WrittenNote draws on the target format's facts
 * and, where the result keeps the input's format, on that same spec. Each note pairs its text with
 * the file's path, and the name is put in front only when the line is said.
 */
#include "batch/notes.h"

#include <cstddef>

namespace engine {

namespace {

// An index outside the spec, negative ones included, reads "?" instead of reaching past the
// channel names.
std::string Channel(const OIIO::ImageSpec& spec, int index) {
  return index >= 0 && index < spec.nchannels ? spec.channel_name(index) : "?";
}

std::string Channels(const OIIO::ImageSpec& spec) {
  std::string list;
  for (int c = 0; c < spec.nchannels; ++c) (list += c == 0 ? "" : ", ") += Channel(spec, c);
  return list;
}

// OpenImageIO fills channelformats only when the channels differ in type; when it is empty,
// `format` holds for all of them.
std::string Types(const OIIO::ImageSpec& spec) {
  if (spec.channelformats.empty()) return spec.format.c_str();
  std::string list;
  for (std::size_t c = 0; c < spec.channelformats.size(); ++c)
    (list += c == 0 ? "" : ", ") += spec.channelformats[c].c_str();
  return list;
}

}  // namespace

// `at` throws std::out_of_range should the keyed index not name a part.
AboutFile ReadNote(const Plate& plate, int depth) {
  const OIIO::ImageSpec& spec = plate.parts.at(plate.keyed).spec;
  std::string text = "read: " + FormatTitle(plate.format);
  if (plate.parts.size() > 1) {
    text += ", image " + std::to_string(plate.keyed) + " of " + std::to_string(plate.parts.size());
    if (const std::string name = spec.get_string_attribute("name"); !name.empty())
      text += " (" + name + ")";
  }
  text += ", " + std::to_string(spec.width) + " x " + std::to_string(spec.height) + ", " +
          std::to_string(spec.nchannels) + (spec.nchannels == 1 ? " channel (" : " channels (") +
          Channels(spec) + ") of " + Types(spec) + "; keyed ";
  // The same index three times means that one channel served as red, green and blue, which is told
  // as grey.
  const auto& colour = plate.colour;
  if (colour[0] == colour[1] && colour[1] == colour[2])
    text += Channel(spec, colour[0]) + " (grey)";
  else
    text += Channel(spec, colour[0]) + ", " + Channel(spec, colour[1]) + ", " +
            Channel(spec, colour[2]);
  text += plate.alpha >= 0 ? " and " + Channel(spec, plate.alpha)
                           : ", with " + plate.alphaName + " added";
  text += " in the " + std::to_string(depth) + "-bit pass";
  // Straight alpha that nobody asked for goes unsaid; premultiplied is told even when it was not
  // asked for.
  if (plate.conventionGiven || plate.premultiplied)
    text += plate.premultiplied ? ", premultiplied" : ", straight";
  return {plate.path, text};
}

AboutFile WrittenNote(const ResultTarget& target, const std::string& what, const Plate& plate,
                      const Compression& compression, bool keepsInput) {
  std::string text = (what.empty() ? "" : what + ", ") + "written as " + FormatTitle(target.format);
  if (target.facts == nullptr) return {target.path, text};
  const FormatWriting& writing = target.facts->writing;
  // False for a matte or a preview even in the plate's own format, so the input's compression is
  // not claimed for them.
  const bool sameFormat = keepsInput && target.format == plate.format;
  // A compression asked for comes first, then the input's own, then the default. One asked for in
  // a format without a choice is told as not applying.
  if (compression.given) {
    if (writing.compress != nullptr)
      text += ", compressed " + compression.name + " (--compression)";
    else
      text += " (it has no compression to choose; --compression is for PNG, TIFF and EXR)";
  } else if (sameFormat && writing.keepsOwnCompression) {
    const OIIO::ImageSpec& spec = plate.parts.at(plate.keyed).spec;
    // An input that records no compression counts as "none".
    const std::string own = spec.get_string_attribute("compression", "none");
    // Empty means the input's compression is kept. If `lossless` gave "zip" for "dwaa", the note
    // would say "compressed zip for the input's lossy dwaa".
    const std::string lossless =
        writing.lossless != nullptr ? writing.lossless(own, spec) : std::string();
    text += lossless.empty() ? ", compressed " + own + " as the input is"
                             : ", compressed " + lossless + " for the input's lossy " + own;
  } else if (writing.compress != nullptr)
    text += ", compressed " + compression.name + " (the default)";
  else
    text += ", uncompressed (it has no compression to choose)";
  return {target.path, text};
}

}  // namespace engine

/*
 * Carries a picture from its file to the pixels a key is rendered from, and the finished key back
 * into the file's own samples. ReadForKey fills a KeyInput; after the render its plate and layer
 * go to WriteKeyed with the image given and the image keyed. Alpha goes into the layer first, then
 * the layer into the plate, and the files are written from that plate. PutBackLayer is the way
 * back for a layer whose colour changed too.
 */
#include "files/key_input.h"

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "files/formats.h"
#include "files/keying.h"
#include "system/run.h"

namespace engine {

int PassFor(Sample sample, int asked) {
  if (asked != 0) return asked;
  return sample == Sample::kUint8 ? 8 : 16;
}

std::string ClippedWarning(std::size_t clipped, const std::string& keeper) {
  return std::to_string(clipped) + (clipped == 1 ? " pixel has" : " pixels have") +
         " values outside 0-1; the key read them clipped, " + keeper + " keeps them";
}

KeyInput ReadForKey(Run& run, const std::string& path, const ReadOptions& options, int depthAsked) {
  KeyInput in;
  in.plate = ReadPlate(run, path, options);
  in.layer = KeyedLayer(in.plate);
  in.depth = PassFor(in.layer.sample, depthAsked);
  std::size_t clipped = 0;
  // Sets the count by pixel, not by sample: straight float colour of 1.2, -0.1, 0.5 adds one.
  in.world = ForKey(in.layer, in.depth, clipped, run.CodecThreads());
  if (clipped > 0) in.warnings.push_back({path, "warning: " + ClippedWarning(clipped, "the file")});
  return in;
}

std::optional<AboutFile> WriteKeyed(Run& run, Plate plate, FileImage layer,
                                    const hostsim::Image& given, const hostsim::Image& keyed,
                                    const std::string& output, const std::string& matte,
                                    const Compression& compression) {
  if (output.empty() && matte.empty()) return std::nullopt;
  // A pixel whose alpha is the same in both images keeps the file's own samples.
  TakeAlpha(layer, given, keyed, run.CodecThreads());
  // Each result's format is found once, for its convention and its writer.
  const std::optional<ResultTarget> result =
      output.empty() ? std::nullopt : std::optional(ResultTargetFor(output));
  PutBack(plate, layer, result ? WrittenPremultiplied(plate, *result) : plate.premultiplied);
  std::optional<AboutFile> note;
  if (result) note = WritePlate(run, *result, plate, compression);
  // The matte is written whatever the result's note was, but its own note is kept only when the
  // result gave none.
  if (!matte.empty())
    if (std::optional<AboutFile> said = WriteMatte(run, ResultTargetFor(matte), plate, compression);
        said && !note)
      note = std::move(said);
  return note;
}

void PutBackLayer(Plate& plate, FileImage& layer, bool premultiplied) {
  if (layer.storedBits > 0)
    layer.Visit([&](auto samples) {
      using T = typename decltype(samples)::value_type;
      // Wider, signed and floating-point samples pass unchanged. A 10-bit file held in 16-bit
      // samples calls ToStoredBits(sample, 10, 16).
      if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) <= 2)
        for (T& sample : samples)
          sample = static_cast<T>(
              ToStoredBits(sample, layer.storedBits, static_cast<int>(8 * sizeof(T))));
    });
  // What PutBack leaves: straight colour kept straight, in a part of its own (one not lent).
  const bool colourLeft = !plate.lent && !premultiplied && !layer.premultiplied;
  PutBack(plate, layer, premultiplied);
  if (!colourLeft) return;
  const OIIO::ImageSpec& header = plate.parts[plate.keyed].spec;
  const OIIO::TypeDesc type = TypeOf(layer.sample);
  // The step spans every channel in its own format: four halves and a float make 12 bytes.
  const auto pixel = static_cast<OIIO::stride_t>(header.pixel_bytes(true));
  const auto* from = static_cast<const unsigned char*>(layer.Data());
  unsigned char* to = plate.parts[plate.keyed].pixels.data();
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const int c = plate.colour[slot];
    // A grey file's one channel takes R.
    if (slot > 0 && c == plate.colour[0]) continue;
    const auto given = static_cast<OIIO::stride_t>(4 * type.size());
    // One channel is converted at a time, so the plate's other channels stay untouched and each
    // colour may have its own format.
    OIIO::convert_image(1, header.width, header.height, 1, from + slot * type.size(), type, given,
                        given * header.width, OIIO::AutoStride, to + header.pixel_bytes(0, c, true),
                        header.channelformat(c), pixel, pixel * header.width, OIIO::AutoStride);
  }
}

}  // namespace engine

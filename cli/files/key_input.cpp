/*
 * Reads a plate into the form the key takes and, once it is keyed, writes the result out. The
 * layer and plate that ReadForKey gathers are the kind WriteKeyed takes back, with the images from
 * before and after the key.
 */
#include "files/key_input.h"

#include <utility>

#include "files/keying.h"

namespace cli {

// 0 means no depth was asked for. Only unsigned 8-bit samples then get 8; signed 8-bit ones get
// 16.
int PassFor(Sample sample, int asked) {
  if (asked != 0) return asked;
  return sample == Sample::kUint8 ? 8 : 16;
}

KeyInput ReadForKey(const std::string& path, const ReadOptions& options, int depthAsked) {
  KeyInput in;
  in.plate = ReadPlate(path, options);
  in.layer = KeyedLayer(in.plate);
  in.depth = PassFor(in.layer.sample, depthAsked);
  std::size_t clipped = 0;
  in.world = ForKey(in.layer, in.depth, clipped);
  if (clipped > 0)
    in.warnings.push_back({path, "warning: " + std::to_string(clipped) +
                                     (clipped == 1 ? " pixel has" : " pixels have") +
                                     " values outside 0-1; the key read them clipped, the file "
                                     "keeps them"});
  return in;
}

std::optional<AboutFile> WriteKeyed(Plate plate, FileImage layer, const hostsim::Image& given,
                                    const hostsim::Image& keyed, const std::string& output,
                                    const std::string& matte, const Compression& compression) {
  if (output.empty() && matte.empty()) return std::nullopt;
  // The order matters: the layer is updated, then put back into the plate, which both writes below
  // use.
  TakeAlpha(layer, given, keyed);
  // With only a matte to write, there is no output path to choose by, so the plate keeps its own
  // convention.
  PutBack(plate, layer, output.empty() ? plate.premultiplied : WrittenPremultiplied(plate, output));
  std::optional<AboutFile> note;
  if (!output.empty()) note = WritePlate(output, plate, compression);
  if (!matte.empty()) WriteMatte(matte, plate, compression);
  return note;
}

}  // namespace cli

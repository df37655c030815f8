// The formats a result may be written in, by OpenImageIO's names, and what each can hold: one
// table, asked wherever a format's facts decide.
#pragma once

#include <string>
#include <string_view>

#include "files/samples.h"

namespace engine {

// How a format stores colour with alpha, read and written alike.
enum class Convention { kPremultiplied, kStraight, kAsTagged };

// The type a result of some sample type is written in: its own where the format holds it, else a
// wider one that holds every value (integer codes as their fraction of full), else none and the
// message that names what to write instead.
struct WrittenType {
  Sample sample = Sample::kUint8;
  std::string problem;
};

struct ResultFormat {
  std::string_view name;  // OpenImageIO's
  Convention convention;
  bool severalImages;   // EXR parts, TIFF pages (DPX's image elements are not parts of a plate)
  bool typePerChannel;  // else one type for every channel of a pixel
  int mostChannels;     // 0: any number
  WrittenType (*written)(Sample);
};

// Nothing for a format that cannot hold a result as it is (GIF, JPEG, WebP, ...).
const ResultFormat* ResultFormatNamed(std::string_view name);

// A format as a user knows it: EXR, PNG, TIFF, ...
std::string FormatTitle(std::string_view name);

}  // namespace engine

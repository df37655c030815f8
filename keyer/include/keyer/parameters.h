// Bandkey's parameters as a host finds them once the module has defined them: their order, the
// channel choices, and the key values, put into and read from an effect instance by index.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "hostsim/effect.h"

namespace keyer {

// Indices into the host's parameter array. The input layer is the host's own.
enum ParamIndex : int {
  ParamInput = hostsim::kInputLayer,
  ParamHistogram = 1,
  ParamChannel = 2,
  ParamBlackPoint = 3,
  ParamWhitePoint = 4,
  ParamBlackSoftness = 5,
  ParamWhiteSoftness = 6,
  ParamInvert = 7,
};
inline constexpr int ParamTotal = 8;  // with the input layer

// The channel popup's choices, counted from 1.
enum ChannelChoice : std::int32_t {
  ChannelLuminance = 1,
  ChannelRed = 2,
  ChannelGreen = 3,
  ChannelBlue = 4,
  ChannelAlpha = 5,
};

// The choices as a user names them, in choice order.
inline constexpr std::string_view kChannelNames[] = {"luminance", "red", "green", "blue", "alpha"};
std::optional<std::int32_t> ChannelByName(std::string_view name);

// A parameter as people call it ("black point"); "parameter" for an index Bandkey has not.
const char* ParamName(int index);

// The values of the key parameters (the control holds none).
struct KeyValues {
  std::int32_t channel = ChannelLuminance;
  std::int32_t blackPoint = 0;
  std::int32_t whitePoint = 255;
  std::int32_t blackSoftness = 0;
  std::int32_t whiteSoftness = 0;
  std::int32_t invert = 0;
  bool operator==(const KeyValues&) const = default;
};

// Through the effect's parameter records; both throw, as those accessors do, when the effect
// has not got Bandkey's parameters.
void SetValues(hostsim::Effect& effect, const KeyValues& values);
KeyValues ValuesOf(const hostsim::Effect& effect);

}  // namespace keyer

// The effect's parameters, in the order that fixes their indices, and their set-up.
#pragma once

#include "bandkey/abi/records.h"

namespace bandkey {

enum ParamIndex : i32 {
  ParamInput = 0,
  ParamHistogram = 1,
  ParamChannel = 2,
  ParamBlackPoint = 3,
  ParamWhitePoint = 4,
  ParamBlackSoftness = 5,
  ParamWhiteSoftness = 6,
  ParamInvert = 7,
};

inline constexpr i32 ParamTotal = 8;  // the seven the module adds, plus the host's input layer
inline constexpr i32 KeyValueMin = 0;
inline constexpr i32 KeyValueMax = 255;
inline constexpr i32 ChannelChoiceCount = 5;
inline constexpr i16 ControlWidth = 262;
inline constexpr i16 ControlHeight = 102;
inline constexpr i32 ControlUiFlags = 2;
inline constexpr u32 ControlEventMask = 4;

enum ChannelChoice : i32 {
  ChannelLuminance = 1,
  ChannelRed = 2,
  ChannelGreen = 3,
  ChannelBlue = 4,
  ChannelAlpha = 5,
};

i32 SetupParameters(CallInRecord* in, CallOutRecord* out);

// The key's four values as the host passes them: slider values on the 8-bit scale, unchecked.
struct KeyValues {
  i32 blackPoint;
  i32 whitePoint;
  i32 blackSoftness;
  i32 whiteSoftness;
};

// Read from the parameter array of a render or an event.
KeyValues ReadKeyValues(ParamRecord** params);
// The popup's entry, counted from 1 as ChannelChoice; unchecked.
i32 ReadChannel(ParamRecord** params);
// Any non-zero value of the checkbox is on.
bool ReadInvert(ParamRecord** params);

}  // namespace bandkey

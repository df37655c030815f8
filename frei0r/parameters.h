// Bandkey's key settings as frei0r parameters, made from their one definition in keyer: the
// channel as a string, the points and softnesses as doubles of 0-1 (round(v × 255) of 0-255),
// invert as a bool; and the reading of a host's values, which never fails: a value out of range
// is clamped, one that means nothing (not a number, an unknown channel) falls back to the
// setting's default, and either is said in a warning.
#pragma once

#include <optional>
#include <string>

#include "keyer/parameters.h"

namespace bandkey_frei0r {

// frei0r's parameter types (its header's F0R_PARAM_*), spelt once outside the C interface.
enum class ParamType { kBool = 0, kDouble = 1, kString = 4 };

struct ParamInfo {
  std::string name;
  ParamType type;
  std::string explanation;
};

// In the order ffmpeg passes them by position: channel, black point, white point, black
// softness, white softness, invert.
int ParamCount();
// Nothing for an index out of range.
const ParamInfo* InfoOf(int index);
// The key parameter's index (keyer::ParamChannel ...) of a frei0r index.
int KeyParamOf(int index);

struct Reading {
  std::int32_t value = 0;
  std::optional<std::string> warning;  // what was made of a value out of range or unknown
};

// A host's double for a whole-number setting, or its bool for a switch.
Reading ReadNumber(const keyer::KeySetting& setting, double given);
// A host's text for the channel: a channel's name in any case; nothing (a null string) keeps
// the default too.
Reading ReadChannel(const char* given);

// What a host reads back: the value as the key holds it (code / 255, 0 or 1, the channel's name).
double NumberOf(const keyer::KeySetting& setting, std::int32_t value);
const char* ChannelNameOf(std::int32_t channel);

}  // namespace bandkey_frei0r

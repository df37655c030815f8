// Bandkey's parameters as a host finds them once the module has defined them: their order, the
// channel choices, and the key values, put into and read from an effect instance by index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// The choices as a user names them, in choice order. Every front end reads a name through
// ChannelByName: in any case ("Red", as the host's popup shows it), or by its first letter
// alone (L, R, G, B, A).
inline constexpr std::string_view kChannelNames[] = {"luminance", "red", "green", "blue", "alpha"};
std::optional<std::int32_t> ChannelByName(std::string_view name);

// A parameter as people call it ("black point"); "parameter" for an index Bandkey has not.
const char* ParamName(int index);

// Each key parameter as every front end offers it, defined once: its name (a Python keyword and
// frei0r name; the command's option with - for _), what it takes, its default and range, and
// what it does. In parameter order, from ParamChannel.
enum class SettingKind { Choice, Whole, Switch };
struct KeySetting {
  std::string_view name;
  SettingKind kind;
  std::int32_t byDefault, low, high;  // a Choice's counted from 1; a Switch's 0 or 1
  std::string_view help;
};
inline constexpr KeySetting kKeySettings[] = {
    {"channel", SettingKind::Choice, ChannelLuminance, ChannelLuminance, ChannelAlpha,
     "The channel keyed: luminance, red, green, blue or alpha, in any case, or L, R, G, B or A"},
    {"black_point", SettingKind::Whole, 0, 0, 255, "Where the band of the key curve begins, 0-255"},
    {"white_point", SettingKind::Whole, 255, 0, 255, "Where the band ends, 0-255"},
    {"black_softness", SettingKind::Whole, 0, 0, 255,
     "How far below the black point the key falls to 0, 0-255"},
    {"white_softness", SettingKind::Whole, 0, 0, 255,
     "How far above the white point the key falls to 0, 0-255"},
    {"invert", SettingKind::Switch, 0, 0, 1, "Keep what lies outside the band instead (1 - key)"},
};
constexpr const KeySetting& SettingOf(int param) {
  return kKeySettings[param - ParamChannel];
}

// The command's option for a setting: "--black-point".
std::string OptionName(const KeySetting& setting);

// The values of the key parameters (the control holds none).
struct KeyValues {
  std::int32_t channel = SettingOf(ParamChannel).byDefault;
  std::int32_t blackPoint = SettingOf(ParamBlackPoint).byDefault;
  std::int32_t whitePoint = SettingOf(ParamWhitePoint).byDefault;
  std::int32_t blackSoftness = SettingOf(ParamBlackSoftness).byDefault;
  std::int32_t whiteSoftness = SettingOf(ParamWhiteSoftness).byDefault;
  std::int32_t invert = SettingOf(ParamInvert).byDefault;
  bool operator==(const KeyValues&) const = default;
};
// A key value by its parameter's index (ParamChannel to ParamInvert).
std::int32_t& ValueOf(KeyValues& values, int param);
inline std::int32_t ValueOf(const KeyValues& values, int param) {
  return ValueOf(const_cast<KeyValues&>(values), param);
}

// Through the effect's parameter records; both throw, as those accessors do, when the effect
// has not got Bandkey's parameters.
void SetValues(hostsim::Effect& effect, const KeyValues& values);
KeyValues ValuesOf(const hostsim::Effect& effect);

}  // namespace keyer

/*
 * Translates between the ways a key setting is addressed: a user's text, a parameter index, a
 * field of KeyValues and a record in the host's effect. SetValues and ValuesOf mirror each other
 * parameter by parameter, so a new key parameter needs a line in both and a case in ValueOf.
 */
#include "keyer/parameters.h"

#include <iterator>

namespace keyer {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The same letters, case aside (ASCII only: no locale turns a name into another).
bool SameName(std::string_view given, std::string_view name) {
  if (given.size() != name.size()) return false;
  // Only the given text is lowered, so the names compared with must be in lower case already, as
  // kChannelNames are.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (Lower(given[i]) != name[i]) return false;
  return true;
}

}  // namespace

std::optional<std::int32_t> ChannelByName(std::string_view name) {
  // For "G", i is 2 and the result 1 + 2 = 3, ChannelGreen. An empty text matches nothing, since
  // its length is neither 1 nor a full name's.
  for (std::size_t i = 0; i < std::size(kChannelNames); ++i)
    // The first letters of the five names differ, so each short form names one.
    if (SameName(name, kChannelNames[i]) || SameName(name, kChannelNames[i].substr(0, 1)))
      return static_cast<std::int32_t>(ChannelLuminance + i);
  return std::nullopt;
}

const char* ParamName(int index) {
  switch (index) {
    case ParamInput:
      return "input layer";
    case ParamHistogram:
      return "histogram";
    case ParamChannel:
      return "channel";
    case ParamBlackPoint:
      return "black point";
    case ParamWhitePoint:
      return "white point";
    case ParamBlackSoftness:
      return "black softness";
    case ParamWhiteSoftness:
      return "white softness";
    case ParamInvert:
      return "invert";
    default:
      return "parameter";
  }
}

std::string OptionName(const KeySetting& setting) {
  std::string option = "--";
  for (const char c : setting.name) option += c == '_' ? '-' : c;
  return option;
}

std::int32_t& ValueOf(KeyValues& values, int param) {
  switch (param) {
    case ParamChannel:
      return values.channel;
    case ParamBlackPoint:
      return values.blackPoint;
    case ParamWhitePoint:
      return values.whitePoint;
    case ParamBlackSoftness:
      return values.blackSoftness;
    case ParamWhiteSoftness:
      return values.whiteSoftness;
    // Takes ParamInvert and any index without a case of its own.
    default:
      return values.invert;
  }
}

// When an accessor throws partway, the records set before it keep their new values.
void SetValues(hostsim::Effect& effect, const KeyValues& v) {
  effect.SetPopupValue(ParamChannel, v.channel);
  effect.SetSliderValue(ParamBlackPoint, v.blackPoint);
  effect.SetSliderValue(ParamWhitePoint, v.whitePoint);
  effect.SetSliderValue(ParamBlackSoftness, v.blackSoftness);
  effect.SetSliderValue(ParamWhiteSoftness, v.whiteSoftness);
  effect.SetCheckboxValue(ParamInvert, v.invert);
}

KeyValues ValuesOf(const hostsim::Effect& effect) {
  KeyValues v;
  v.channel = effect.PopupValue(ParamChannel);
  v.blackPoint = effect.SliderValue(ParamBlackPoint);
  v.whitePoint = effect.SliderValue(ParamWhitePoint);
  v.blackSoftness = effect.SliderValue(ParamBlackSoftness);
  v.whiteSoftness = effect.SliderValue(ParamWhiteSoftness);
  v.invert = effect.CheckboxValue(ParamInvert);
  return v;
}

}  // namespace keyer

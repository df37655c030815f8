/*
 * Translates between the host's doubles and strings and the integers the key holds, driven by the
 * table in keyer so that a setting's name, help, range and default are stated once. A frei0r index
 * is a position in that table, for the descriptions as for the key's own indices. Reading a value
 * yields an integer with an optional warning, and the reverse functions also supply the text of
 * those warnings. The only state is the description list, built on first use and constant
 * afterwards.
 */
#include "parameters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

namespace bandkey_frei0r {

namespace {

constexpr int kCount = static_cast<int>(std::size(keyer::kKeySettings));

std::string Explanation(const keyer::KeySetting& setting) {
  std::string text(setting.help);
  if (setting.kind != keyer::SettingKind::Whole) return text;
  // The definition gives the command's scale; a frei0r double goes from 0 to 1.
  const std::string scale = ", 0-255";
  if (text.ends_with(scale)) text.erase(text.size() - scale.size());
  return text + "; 0-1 here, taken as round(v × 255) of the key's 0-255";
}

ParamType TypeOf(const keyer::KeySetting& setting) {
  switch (setting.kind) {
    case keyer::SettingKind::Choice:
      return ParamType::kString;
    case keyer::SettingKind::Switch:
      return ParamType::kBool;
    case keyer::SettingKind::Whole:
      break;
  }
  return ParamType::kDouble;
}

// Built once and never changed, so the pointers that InfoOf gives out, and the c_str() texts a
// host takes from them, stay valid between calls.
const std::vector<ParamInfo>& Infos() {
  static const std::vector<ParamInfo> infos = [] {
    std::vector<ParamInfo> made;
    for (const keyer::KeySetting& setting : keyer::kKeySettings)
      made.push_back({std::string(setting.name), TypeOf(setting), Explanation(setting)});
    return made;
  }();
  return infos;
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string ChannelList() {
  std::string list;
  for (const std::string_view name : keyer::kChannelNames) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

}  // namespace

int ParamCount() {
  return kCount;
}

const ParamInfo* InfoOf(int index) {
  if (index < 0 || index >= kCount) return nullptr;
  return &Infos()[static_cast<std::size_t>(index)];
}

// Does no range check: the caller must have checked the index.
int KeyParamOf(int index) {
  return keyer::ParamChannel + index;
}

// NaN goes first, since it would pass both range comparisons and has no integer to convert to. A
// switch returns before the range check, so 7.0 is simply on, without a warning.
Reading ReadNumber(const keyer::KeySetting& setting, double given) {
  const std::string name(setting.name);
  if (std::isnan(given))
    return {setting.byDefault,
            name + " is not a number: " + Number(NumberOf(setting, setting.byDefault)) +
                " (the default) is used"};
  if (setting.kind == keyer::SettingKind::Switch)
    // frei0r's bool is a double, true from one half up.
    return {given >= 0.5 ? 1 : 0, std::nullopt};
  Reading reading;
  if (given < 0.0 || given > 1.0) {
    given = std::clamp(given, 0.0, 1.0);
    reading.warning = name + " is outside 0-1: " + Number(given) + " is used";
  }
  // With a high of 255, 0.5 gives 127.5, which rounds to 128; NumberOf then reads back 128 / 255,
  // about 0.502.
  const double scaled = std::round(given * setting.high);
  reading.value = std::clamp(static_cast<std::int32_t>(scaled), setting.low, setting.high);
  return reading;
}

Reading ReadChannel(const char* given) {
  const keyer::KeySetting& setting = keyer::SettingOf(keyer::ParamChannel);
  if (given == nullptr) return {setting.byDefault, std::nullopt};
  if (const std::optional<std::int32_t> channel = keyer::ChannelByName(given))
    return {*channel, std::nullopt};
  // Only so much of the host's text goes into the message, and none of its control characters.
  std::string shown;
  // The cast matters: isprint is undefined for a negative char, which bytes above 127 can be.
  for (const char c : std::string_view(given).substr(0, 40))
    shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return {setting.byDefault, "unknown channel \"" + shown + "\" (it is one of " + ChannelList() +
                                 "): " + ChannelNameOf(setting.byDefault) + " is keyed"};
}

double NumberOf(const keyer::KeySetting& setting, std::int32_t value) {
  if (setting.kind == keyer::SettingKind::Switch) return value != 0 ? 1.0 : 0.0;
  return static_cast<double>(value) / setting.high;
}

const char* ChannelNameOf(std::int32_t channel) {
  // A channel below the first wraps to a huge index, so the one comparison catches both ends.
  const auto at = static_cast<std::size_t>(channel - keyer::ChannelLuminance);
  return at < std::size(keyer::kChannelNames) ? keyer::kChannelNames[at].data() : "luminance";
}

}  // namespace bandkey_frei0r

/*
 * Turns command-line text into checked key and reading settings, and opens the effect module with
 * them for a control. The key's options are built from the keyer's description of each parameter
 * and bound directly to members of the option structs, which CLI11 fills while parsing. Those
 * structs must therefore outlive the parse, and the methods that turn them into values for the
 * keyer or the file reader are useful only after it. A session then loads the module, opens an
 * effect on it and sets the parsed values before placing the control's frame.
 */
#include "options/control_options.h"

#include <charconv>
#include <iterator>
#include <string>
#include <vector>

namespace cli {

namespace {

// Stays 767 short of 32767, the largest 16-bit value, which leaves room for coordinates to the
// right of and below a corner placed at the limit.
constexpr int kFrameLimit = 32000;

}  // namespace

const char* const kKeyHelp = R"(How the key works:
  Each pixel's channel value (luminance = (9798 R + 19235 G + 3735 B) / 32768: the 15-bit
  Rec. 601 weights on the file's encoded values, not on linear light) is looked up in the key
  curve, and the pixel's alpha is multiplied by the result. The four points are on a 0-255
  scale; the 16-bit pass uses them on its 0-32768 scale.
    - from the black point b to the white point c the key is 1: the pixel keeps its alpha;
    - below b it falls to 0 over the black softness (from a to b), above c over the white
      softness (from c to d); outside a-d it is 0: the pixel becomes transparent;
    - --invert turns the curve upside down (1 - key): it keeps what lies outside the band.

    key 1 |           b__________c
          |          /            \
          |         /              \
        0 |________/                \________
          0        a                 d     255   channel value
    a = black point - black softness     d = white point + white softness
)";

// Both ends are allowed. The whole text must be a number: with 0-255, "300" is outside the range,
// while "12.5" stops at the point and is not a whole number.
CLI::Validator WholeNumber(int low, int high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        int value = 0;
        const char* end = text.data() + text.size();
        const auto [at, error] = std::from_chars(text.data(), end, value);
        // A number too big for int leaves `value` at 0, which could pass the range test, so
        // overflow is recognised by its error code.
        if (error == std::errc::result_out_of_range ||
            (error == std::errc{} && at == end && (value < low || value > high)))
          return text + " is outside " + std::to_string(low) + "-" + std::to_string(high);
        if (error != std::errc{} || at != end) return text + " is not a whole number";
        // An empty message tells CLI11 that the text is accepted.
        return "";
      },
      std::to_string(low) + "-" + std::to_string(high));
}

// The loop relies on the parameter numbers running without a gap from the channel to the invert
// switch. Defaults shown in the help are captured here, so members must hold them before this
// call.
void KeyOptions::AddTo(CLI::App& command) {
  for (int param = keyer::ParamChannel; param <= keyer::ParamInvert; ++param) {
    const keyer::KeySetting& setting = keyer::SettingOf(param);
    const std::string option = keyer::OptionName(setting), help(setting.help);
    switch (setting.kind) {
      case keyer::SettingKind::Choice:
        command.add_option(option, channel, help)
            ->check(CLI::IsMember(std::vector<std::string>(std::begin(keyer::kChannelNames),
                                                           std::end(keyer::kChannelNames))))
            ->capture_default_str();
        break;
      case keyer::SettingKind::Whole:
        // Binds the option to the field of `points` that belongs to this parameter, so parsing
        // writes there directly.
        command.add_option(option, keyer::ValueOf(points, param), help)
            ->check(WholeNumber(setting.low, setting.high))
            ->capture_default_str();
        break;
      case keyer::SettingKind::Switch:
        command.add_flag(option, invert, help);
        break;
    }
  }
}

void KeyOptions::AddFrameTo(CLI::App& command) {
  // The host's rectangles are 16-bit: a frame further out puts the track somewhere else.
  const auto frameRange = WholeNumber(-kFrameLimit, kFrameLimit);
  command
      .add_option("--frame-left", frameLeft,
                  "Left of the control's frame in the host window's coordinates")
      ->check(frameRange)
      ->capture_default_str();
  command
      .add_option("--frame-top", frameTop,
                  "Top of the control's frame in the host window's coordinates")
      ->check(frameRange)
      ->capture_default_str();
}

// Only reports crossed points; Values() still passes them on unchanged.
std::optional<std::string> KeyOptions::Warning() const {
  // Equal points still hold one value: 100 and 100 give no warning, 101 and 100 do.
  if (points.blackPoint <= points.whitePoint) return std::nullopt;
  return ("warning: the black point " + std::to_string(points.blackPoint) +
          " is above the white point " + std::to_string(points.whitePoint) +
          ": no value lies between them, so the key " +
          (invert ? "keeps nearly everything" : "keeps only what the softnesses let through"));
}

// The channel and the invert switch are parsed into members of their own, as a name and a bool, so
// they are put over the copy of `points` here.
keyer::KeyValues KeyOptions::Values() const {
  keyer::KeyValues v = points;
  // The option's check has let only the names through.
  v.channel = keyer::ChannelByName(channel).value_or(keyer::ChannelLuminance);
  v.invert = invert ? 1 : 0;
  return v;
}

void ReadingOptions::AddTo(CLI::App& command, const char* inputs) {
  command
      .add_option("--depth", depth,
                  "Key in this pass (8 or 16) instead of the input's: 8 for 8-bit files, "
                  "16 for the rest; the file keeps its own depth")
      ->check(CLI::IsMember({8, 16}));
  auto* premultipliedFlag = command.add_flag(
      "--premultiplied", premultiplied,
      std::string("Treat ") + inputs +
          " colour as premultiplied by alpha, whatever the file says (by default its metadata "
          "decides: EXR and DPX are premultiplied, PNG straight, TIFF as its alpha's tag says; a "
          "result is written in the input's convention, or in its own format's)");
  // CLI11 makes the exclusion mutual, so giving both flags is a usage error in either order and
  // Premultiplied() need not rank them.
  command
      .add_flag("--straight", straight,
                std::string("Treat ") + inputs +
                    " colour as straight (not premultiplied), whatever the file says")
      ->excludes(premultipliedFlag);
}

void ReadingOptions::AddLayerTo(CLI::App& command) {
  command.add_option("--layer", layer,
                     "Key this layer's colour (diffuse for diffuse.R, diffuse.G, diffuse.B), "
                     "writing its alpha (diffuse.A); every other channel stays as it is. By "
                     "default the unprefixed R, G, B (or Y), else the only layer there is");
  command.add_option("--part", part,
                     "Key this image of a file of several (EXR parts, TIFF pages), by its number "
                     "from 0 or its name; the others are written as they are. By default the "
                     "first that holds the layer");
}

// Three answers: true for --premultiplied, false for --straight, and nothing when neither is
// given, which leaves the choice to the file's metadata.
std::optional<bool> ReadingOptions::Premultiplied() const {
  if (premultiplied || straight) return premultiplied;
  return std::nullopt;
}

ReadOptions ReadingOptions::Files(std::uint64_t maxPixels) const {
  ReadOptions options;
  options.maxPixels = maxPixels;
  options.premultiplied = Premultiplied();
  options.layer = layer;
  options.part = part;
  return options;
}

// Built in order of dependence: the effect refers to the module, and the control host to the
// effect.
ControlSession::ControlSession(const Globals& globals, const KeyOptions& keys) {
  try {
    module_ = globals.LoadModule();
    effect_ = std::make_unique<hostsim::Effect>(*module_);
    control_ = std::make_unique<hostsim::ControlHost>(*effect_);
    effect_->Open();
  } catch (const std::exception& e) {
    throw CommandError{e.what()};
  }
  // Kept apart from the loading above because the module is now known, so the message can name its
  // path and say that its parameters do not fit.
  try {
    keyer::SetValues(*effect_, keys.Values());
  } catch (const std::exception& e) {
    throw CommandError{module_->Path() + ": its parameters are not Bandkey's (" + e.what() + ")"};
  }
  control_->SetFrame(keys.frameLeft, keys.frameTop);
}

// This body runs before the members are destroyed, so the effect is closed while its module is
// still held.
ControlSession::~ControlSession() {
  if (effect_) effect_->Close();
}

}  // namespace cli

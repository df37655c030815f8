/*
 * Declares the options that describe a key and the control's frame, turns them into the keyer's
 * values, and opens a module with those values set. A command calls AddTo, and AddFrameTo if it
 * places the control, while it is being declared; Values and ControlSession read the members, so
 * they come after parsing. Failures while a session opens leave as CommandError.
 */
#include "control_options.h"

#include <iterator>
#include <vector>

namespace cli {

namespace {

// Leaves 767 units below the signed 16-bit maximum of 32767 for the frame's right and bottom
// edges.
constexpr int kFrameLimit = 32000;

}  // namespace

// CLI11 keeps references to these members and writes them when it parses, so the object must stay
// where it is until then.
void KeyOptions::AddTo(CLI::App& command) {
  const auto range = CLI::Range(0, 255);
  command.add_option("--channel", channel, "The channel keyed")
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(keyer::kChannelNames),
                                                     std::end(keyer::kChannelNames))))
      ->capture_default_str();
  command.add_option("--black-point", blackPoint, "Black point, 0-255")
      ->check(range)
      ->capture_default_str();
  command.add_option("--white-point", whitePoint, "White point, 0-255")
      ->check(range)
      ->capture_default_str();
  command.add_option("--black-softness", blackSoftness, "Black softness, 0-255")
      ->check(range)
      ->capture_default_str();
  command.add_option("--white-softness", whiteSoftness, "White softness, 0-255")
      ->check(range)
      ->capture_default_str();
  command.add_flag("--invert", invert, "Keep what lies outside the band instead");
}

void KeyOptions::AddFrameTo(CLI::App& command) {
  // The host's rectangles are 16-bit: a frame further out puts the track somewhere else.
  const auto frameRange = CLI::Range(-kFrameLimit, kFrameLimit);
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

// Copies the numbers as given: a black point above the white point is passed on unchanged.
keyer::KeyValues KeyOptions::Values() const {
  keyer::KeyValues v;
  // The option's check has let only the names through.
  v.channel = keyer::ChannelByName(channel).value_or(keyer::ChannelLuminance);
  v.blackPoint = blackPoint;
  v.whitePoint = whitePoint;
  v.blackSoftness = blackSoftness;
  v.whiteSoftness = whiteSoftness;
  v.invert = invert ? 1 : 0;
  return v;
}

// Each object is built on the one before it, and the effect is opened before its parameters are
// set.
ControlSession::ControlSession(const Globals& globals, const KeyOptions& keys) {
  try {
    module_ = std::make_unique<hostsim::Module>(globals.ModulePath());
    effect_ = std::make_unique<hostsim::Effect>(*module_);
    control_ = std::make_unique<hostsim::ControlHost>(*effect_);
    effect_->Open();
  } catch (const std::exception& e) {
    throw CommandError{e.what()};
  }
  // A separate try, so that a module that loads but has other parameters is reported by its path.
  try {
    keyer::SetValues(*effect_, keys.Values());
  } catch (const std::exception& e) {
    throw CommandError{module_->Path() + ": its parameters are not Bandkey's (" + e.what() + ")"};
  }
  control_->SetFrame(keys.frameLeft, keys.frameTop);
}

// Closes the effect while the module and the control host still exist; the members are destroyed
// after this body.
ControlSession::~ControlSession() {
  if (effect_) effect_->Close();
}

}  // namespace cli

#include "control_options.h"

#include <map>

#include "host/parameters.h"

namespace bandkey_cli {

namespace {

const std::map<std::string, int> kChannels = {{"luminance", bandkey::ChannelLuminance},
                                              {"red", bandkey::ChannelRed},
                                              {"green", bandkey::ChannelGreen},
                                              {"blue", bandkey::ChannelBlue},
                                              {"alpha", bandkey::ChannelAlpha}};

constexpr int kFrameLimit = 32000;

}  // namespace

void KeyOptions::AddTo(CLI::App& command) {
  const auto range = CLI::Range(0, 255);
  command.add_option("--channel", channel, "The channel keyed")
      ->check(CLI::IsMember({"luminance", "red", "green", "blue", "alpha"}))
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

hostsim::ParamValues KeyOptions::Values() const {
  hostsim::ParamValues v;
  v.channel = kChannels.at(channel);
  v.blackPoint = blackPoint;
  v.whitePoint = whitePoint;
  v.blackSoftness = blackSoftness;
  v.whiteSoftness = whiteSoftness;
  v.invert = invert ? 1 : 0;
  return v;
}

ControlSession::ControlSession(const Globals& globals, const KeyOptions& keys) {
  try {
    module_ = std::make_unique<hostsim::Module>(globals.ModulePath());
    effect_ = std::make_unique<hostsim::Effect>(*module_);
    control_ = std::make_unique<hostsim::ControlHost>(*effect_);
    effect_->Open();
  } catch (const std::exception& e) {
    throw CommandError{e.what()};
  }
  effect_->SetValues(keys.Values());
  control_->SetFrame(keys.frameLeft, keys.frameTop);
}

ControlSession::~ControlSession() {
  if (effect_) effect_->Close();
}

}  // namespace bandkey_cli

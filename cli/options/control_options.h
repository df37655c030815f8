// What `bandkey control` and `bandkey drag` share: the key parameters as options, and an opened
// effect instance with the control's host around it.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "files/image_io.h"
#include "hostsim/control.h"
#include "hostsim/effect.h"
#include "hostsim/module.h"
#include "keyer/parameters.h"
#include "options/globals.h"
#include "system/interrupts.h"
#include "system/messages.h"

namespace cli {

// What the key parameters do, for the help of the commands that take them.
extern const char* const kKeyHelp;

// A whole number in [low, high], said plainly when it is not one.
CLI::Validator WholeNumber(int low, int high);

// The text checked by the parser that reads it: what the parser throws as
// std::invalid_argument is the message.
template <class Parse>
CLI::Validator ReadableBy(Parse parse, const std::string& name) {
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        try {
          parse(text);
          return "";
        } catch (const std::invalid_argument& e) {
          return e.what();
        }
      },
      name);
}

struct KeyOptions {
  std::string channel{keyer::kChannelNames[keyer::SettingOf(keyer::ParamChannel).byDefault - 1]};
  keyer::KeyValues points;  // the four points; its channel and invert are the two beside it
  bool invert = keyer::SettingOf(keyer::ParamInvert).byDefault != 0;
  int frameLeft = 0;
  int frameTop = 0;

  // The key parameters; AddFrameTo adds where the control's frame lies, for the control's commands.
  void AddTo(CLI::App& command);
  // What to say of a key the host allows but that keys (almost) nothing, if it is one.
  std::optional<std::string> Warning() const;
  void AddFrameTo(CLI::App& command);
  keyer::KeyValues Values() const;
};

// How a command that keys files reads them: the pass and the colour convention.
struct ReadingOptions {
  int depth = 0;  // 0: 8 for 8-bit files, else 16
  bool premultiplied = false;
  bool straight = false;
  std::string layer;  // empty: the unprefixed colour, or the only layer there is
  std::string part;   // empty: the first image with the layer

  // --layer and --part, for the commands that key files.
  void AddLayerTo(CLI::App& command);

  void AddTo(CLI::App& command, const char* inputs);
  // What overrides the file's own word; nothing when the user said nothing.
  std::optional<bool> Premultiplied() const;
  // How files are read for the key, with at most `maxPixels` (0: what fits in memory).
  ReadOptions Files(std::uint64_t maxPixels = 0) const;
};

// The module loaded, the effect set up and the key values in place; closed on destruction.
class ControlSession {
 public:
  ControlSession(const Globals& globals, const KeyOptions& keys);
  ~ControlSession();

  hostsim::Effect& Effect() { return *effect_; }
  hostsim::ControlHost& Control() { return *control_; }

 private:
  std::unique_ptr<hostsim::Module> module_;
  std::unique_ptr<hostsim::Effect> effect_;
  std::unique_ptr<hostsim::ControlHost> control_;
};

}  // namespace cli

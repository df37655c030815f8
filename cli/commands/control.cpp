// bandkey control: the custom control drawn exactly as the host would draw it, into a PNG.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "arguments/arguments.h"
#include "arguments/control_session.h"
#include "commands/commands.h"
#include "files/image_io.h"
#include "files/key_input.h"
#include "hostsim/rasteriser.h"
#include "keyer/render.h"
#include "process/say.h"
#include "system/messages.h"
#include "system/sizes.h"

namespace cli {

using namespace engine;

namespace {

struct ControlOptions {
  KeyOptions keys;
  std::string output;
  std::string input;
  int scale = 1;
  bool calls = false;
};

// The host renders before it draws: the render fills the histogram the control shows.
void RenderInput(Run& run, hostsim::Effect& effect, const std::string& input,
                 const keyer::KeyValues& values) {
  KeyInput in = ReadForKey(run, input, {});
  for (const AboutFile& warning : in.warnings) Say(warning.Line());
  hostsim::Image output(in.world.Width(), in.world.Height(), in.world.Depth());
  RenderOrFail(run, effect, in.world, output, values, input, false);
}

void CheckDrawn(hostsim::Effect& effect, std::int32_t code) {
  if (!effect.Problems().empty())
    throw CommandError{"the module misused the drawing service: " + effect.Problems().front()};
  (void)code;
}

// The picture as an 8-bit straight image, so that it is written as every image is: each write
// checked. Cairo keeps its words premultiplied; the panel leaves them opaque, but an edge that
// is not is divided back as Cairo's own PNG writer does.
FileImage Picture(const hostsim::Rasteriser& rasteriser, const std::string& path) {
  FileImage image;
  image.width = rasteriser.Width();
  image.height = rasteriser.Height();
  image.sample = Sample::kUint8;
  image.Allocate();
  const std::uint32_t* words = rasteriser.Pixels();
  if (words == nullptr) throw CommandError{path + ": nothing has been drawn"};
  const std::size_t stride = static_cast<std::size_t>(rasteriser.Stride()) / sizeof *words;
  std::uint8_t* out = image.Samples<std::uint8_t>().data();
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x, out += 4) {
      const std::uint32_t word = words[Size(y) * stride + Size(x)];
      const std::uint32_t alpha = word >> 24;
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t v = (word >> (16 - 8 * c)) & 0xff;
        out[c] = static_cast<std::uint8_t>(alpha == 0 ? 0 : (v * 255 + alpha / 2) / alpha);
      }
      out[3] = static_cast<std::uint8_t>(alpha);
    }
  return image;
}

void DrawControl(Run& run, const Globals& globals, const ControlOptions& options) {
  // The rasteriser writes PNG; under another name the file would lie about what it is.
  const std::string extension = std::filesystem::path(options.output).extension().string();
  if (extension != ".png" && extension != ".PNG")
    throw CommandError{options.output + ": the control is drawn as PNG; name the file .png"};
  if (const std::optional<std::string> warning = options.keys.Warning()) Say(*warning);
  ControlSession session(globals, options.keys);
  hostsim::Effect& effect = session.Effect();
  hostsim::ControlHost& control = session.Control();
  if (!options.input.empty()) RenderInput(run, effect, options.input, options.keys.Values());

  if (options.calls) {
    hostsim::Recorder recorder;
    CheckDrawn(effect, control.Draw(recorder));
    for (const auto& call : recorder.Calls()) std::printf("%s\n", call.c_str());
  }
  hostsim::Rasteriser rasteriser(options.scale);
  CheckDrawn(effect, control.Draw(rasteriser));

  WriteImage(run, options.output, Picture(rasteriser, options.output));
  std::printf("%s: the control, %d x %d pixels\n", options.output.c_str(), rasteriser.Width(),
              rasteriser.Height());
}

}  // namespace

void AddControlCommand(CLI::App& app, Globals& globals, Run& run) {
  auto options = std::make_shared<ControlOptions>();
  CLI::App* command =
      app.add_subcommand("control", "Draw the custom control as the host would, into a PNG");
  command->add_option("-o,--output", options->output, "The PNG file to write")->required();
  command->add_option("--input", options->input,
                      "An image to render first, so that the control shows its histogram");
  command->footer(kKeyHelp);
  AddKeyOptions(*command, options->keys);
  AddFrameOptions(*command, options->keys);
  command->add_option("--scale", options->scale, "Picture pixels per control pixel")
      ->check(CLI::Range(1, 16))
      ->capture_default_str();
  command->add_flag("--calls", options->calls, "Also print every drawing call the module makes");
  command->callback([options, &globals, &run] { DrawControl(run, globals, *options); });
}

}  // namespace cli

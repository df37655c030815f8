// bandkey preview: one image keyed live in a window, with the module's own control under the
// mouse, driven as the host drives it.
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "arguments/arguments.h"
#include "arguments/control_session.h"
#include "arguments/usage.h"
#include "batch/results.h"
#include "commands/commands.h"
#include "files/image_io.h"
#include "files/key_input.h"
#include "preview/session.h"
#include "preview/window.h"
#include "process/say.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

namespace fs = std::filesystem;

// The input, the result's place and the key, then how the window shows them; the scale serves both
// the session and the window.
struct PreviewOptions {
  std::string input;
  std::string output;
  KeyOptions keys;
  ReadingOptions reading;
  int scale = 2;
  std::string proxy = "auto";
  bool printValues = false;
  bool printLayout = false;
  bool timings = false;
};

// -o as a file or a folder (a trailing / or one that exists), else beside the input with
// -keyed; JPEG keeps no alpha, so its result is PNG.
std::string KeyedPath(const std::string& input, const std::string& output) {
  // With no output given, shots/plate.exr yields the folder shots and the name plate-keyed.exr.
  // With an output that means a folder, the input's own name is kept inside it; any other output
  // is taken as the file's path unchanged.
  const fs::path in(input);
  if (output.empty())
    return InFolder(in.parent_path().string(),
                    in.stem().string() + "-keyed" + in.extension().string(), false)
        .string();
  return MeansFolder(output, false) ? InFolder(output, in, false).string() : output;
}

// The option's check allows three names, so what falls through to the end is auto.
preview::ProxyUse ProxyUseOf(const std::string& name) {
  if (name == "always") return preview::ProxyUse::kAlways;
  if (name == "never") return preview::ProxyUse::kNever;
  return preview::ProxyUse::kAuto;
}

// The keyed file as `render` writes it, from copies: the next save starts from the input again.
std::string Save(Run& run, preview::Session& session, const KeyInput& in, const std::string& path) {
  // A save that fails must not close the window, so errors are caught here, said on the terminal
  // and returned as text to the window's save callback. The user can then go on tuning and save
  // again.
  try {
    MakeFolder(fs::path(path).parent_path());
    // The full input comes from the session, because Preview has moved the image's world out of
    // the KeyInput; the plate and the layer are still there.
    const std::optional<AboutFile> note =
        WriteKeyed(run, in.plate, in.layer, session.FullInput(), session.KeyedFull(), path, "", {});
    if (note) Say(note->Line());
    Say(path + ": written");
    return "wrote " + path;
  } catch (const CommandError& e) {
    Say(e.Line());
    return "not saved: " + e.Line();
  } catch (const std::exception& e) {
    AboutFile about = Plainly(e);
    // An error that names no file is given the output's path, so that the message says which save
    // failed.
    if (about.path.empty()) about.path = path;
    Say(about.Line());
    return "not saved: " + about.Line();
  }
}

// One `name value` line each, by the names of the options that set them.
void PrintValues(const keyer::KeyValues& v) {
  // Tested before it serves as an index. The table of names begins at ChannelLuminance, hence the
  // subtraction; a channel outside the range is printed as its number.
  const bool known = v.channel >= keyer::ChannelLuminance && v.channel <= keyer::ChannelAlpha;
  if (known)
    std::printf("channel %s\n",
                std::string(keyer::kChannelNames[v.channel - keyer::ChannelLuminance]).c_str());
  else
    std::printf("channel %d\n", v.channel);
  // Relies on the parameters from ParamBlackPoint to ParamInvert having consecutive numbers. The
  // substr(2) drops the two dashes that begin an option's name.
  for (int param = keyer::ParamBlackPoint; param <= keyer::ParamInvert; ++param)
    std::printf("%s %d\n", keyer::OptionName(keyer::SettingOf(param)).substr(2).c_str(),
                keyer::ValueOf(v, param));
  // Flushed at once, since this also runs from atLoss, when the window has lost its X server.
  std::fflush(stdout);
}

// Settles the output path and refuses a bad one before the slower work: loading the module,
// reading the image, opening the display. The module and the display are declared before the
// session, so both are still there when it is destroyed.
void Preview(Run& run, const Globals& globals, const PreviewOptions& options) {
  if (options.input == "-")
    UsageMistake("-: the preview keys an image file; name one instead of the standard input");
  const std::string output = KeyedPath(options.input, options.output);
  std::error_code error;
  // Two tests, as each catches what the other misses. Comparing resolved paths works for an output
  // that does not exist yet, as with ./a.png and a.png; equivalent also recognises one file under
  // two names, such as a hard link. The error code keeps a missing output from throwing.
  if (fs::weakly_canonical(output, error) == fs::weakly_canonical(options.input, error) ||
      fs::equivalent(options.input, output, error))
    throw CommandError{output + ": would overwrite the input"};
  if (const std::optional<std::string> warning = options.keys.Warning()) Say(*warning);
  const std::unique_ptr<hostsim::Module> module = globals.LoadModule();

  run.ShareThreads(1);
  KeyInput in = ReadForKey(run, options.input, options.reading.Files(), options.reading.depth);
  for (const AboutFile& warning : in.warnings) Say(warning.Line());

  const Display display;
  std::unique_ptr<preview::Session> session;
  // bad_alloc derives from std::exception, so its handler has to stand first; otherwise a lack of
  // memory would be reported under the module's path instead of the image's.
  try {
    session =
        std::make_unique<preview::Session>(*module, std::move(in.world), options.keys.Values(),
                                           options.scale, ProxyUseOf(options.proxy));
  } catch (const std::bad_alloc&) {
    // The image's, not the module's.
    FailWith(options.input, "not enough memory to preview it");
  } catch (const std::exception& e) {
    throw CommandError{module->Path() + ": " + e.what()};
  }
  // Filled in before RunWindow, which does not return until the window is done. The callbacks
  // capture local variables by reference, which holds because they are used within this function's
  // lifetime.
  WindowOptions window;
  window.title = "bandkey preview: " + fs::path(options.input).filename().string();
  window.scale = options.scale;
  window.printLayout = options.printLayout;
  window.timings = options.timings;
  // A lost X server ends the window as closing it does, with the values as it last had them.
  if (options.printValues) window.atLoss = [&] { PrintValues(session->Values()); };
  try {
    RunWindow(*session, window, [&] { return Save(run, *session, in, output); });
  } catch (const std::runtime_error& e) {
    throw CommandError{module->Path() + ": " + e.what()};
  }
  // Reached when RunWindow returns normally; a lost X server is covered by atLoss instead. If
  // RunWindow throws, no values are printed here.
  if (options.printValues) PrintValues(session->Values());
}

}  // namespace

void AddPreviewCommand(CLI::App& app, Globals& globals, Run& run) {
  // The callback holds its own share of the options but plain references to globals and run, so
  // those two must outlive the parsing that calls it.
  auto options = std::make_shared<PreviewOptions>();
  CLI::App* command = app.add_subcommand(
      "preview",
      "Tune the key live in a window: the keyed image over a checkerboard, and the module's own "
      "control under it to drag. Keys: c cycles the channel, i toggles Invert, m shows the "
      "matte, o the original, s writes the keyed file, q quits.");
  command->footer(kKeyHelp);
  command->add_option("input", options->input, "The image file to key")->required();
  command->add_option("-o,--output", options->output,
                      "Where s writes the keyed image: a file, or a folder (a trailing / or one "
                      "that exists) in which it keeps the input's name (default: beside the "
                      "input, named with -keyed)");
  // The key, reading and layer options come from shared helpers and fill the same structures that
  // Preview hands to ReadForKey and the session.
  AddKeyOptions(*command, options->keys);
  AddReadingOptions(*command, options->reading, "the input's");
  AddLayerOptions(*command, options->reading);
  command->add_option("--scale", options->scale, "Window pixels per control pixel")
      ->check(WholeNumber(1, 8))
      ->capture_default_str();
  command
      ->add_option("--proxy", options->proxy,
                   "While dragging, key a proxy the size the image is shown at: auto when the "
                   "full image takes too long to key for a 60 Hz frame; the full image is keyed "
                   "on release")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->capture_default_str();
  command->add_flag("--print-values", options->printValues,
                    "At exit, print the key's values, one `name value` line each");
  command->add_flag("--print-layout", options->printLayout,
                    "At start, print `control X Y SCALE`: the window pixel of the control's "
                    "top-left corner and the window pixels per control pixel");
  command->add_flag("--timings", options->timings,
                    "Print how long each step took to key, draw and show, on the standard error");
  command->callback([options, &globals, &run] { Preview(run, globals, *options); });
}

}  // namespace cli

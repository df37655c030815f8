// bandkey describe: what a host learns of the module: its registration resource, its
// parameters, its control and its about text.
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands/commands.h"
#include "hostsim/effect.h"
#include "hostsim/module.h"
#include "hostsim/resource.h"
#include "keyer/module_path.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

using namespace bandkey;

// Turns each #{cr} marker in the module's text into a line break: "a#{cr}b" becomes a and b on two
// lines. The 5 is the marker's length. The search starts from the front each time and still ends,
// since a line break put in cannot form part of a new marker.
std::string Readable(std::string text) {
  for (std::size_t at; (at = text.find("#{cr}")) != std::string::npos;) text.replace(at, 5, "\n");
  return text;
}

// The resource is read from the loaded module and needs no Effect, so this part is printed even
// when a set-up then fails.
void PrintResource(const hostsim::Module& module) {
  const hostsim::DecodedResource r = hostsim::DecodeResource(module.Resource());
  std::printf("Registration resource (%zu bytes, %zu properties)\n", module.Resource().size(),
              r.properties.size());
  for (const auto& p : r.properties)
    std::printf("  @%-4zu %s %s  %2zu bytes  %s\n", p.offset, p.vendor.c_str(), p.key.c_str(),
                p.value.size(), p.Text().c_str());
}

void PrintParameters(const hostsim::Effect& effect) {
  std::printf("\nParameters (%d, with the input layer)\n", effect.Out().ParamCount);
  // The heading's count includes the input layer, which takes number 0, so the definitions are
  // numbered from 1.
  int index = 1;
  for (const auto& def : effect.Definitions()) {
    const ParamRecord& r = def.record;
    std::printf("  %d  %-16s %-15s", index++, r.Name, hostsim::ParamTypeName(r.Type));
    // The record's union is read through the member that belongs to its type. A type with no case
    // here gets a bare line break, which ends the line the printf above left open.
    switch (r.Type) {
      case ParamTypeSlider:
        std::printf("range %d..%d, slider %d..%d, default %d\n", r.u.slider.ValidMin,
                    r.u.slider.ValidMax, r.u.slider.SliderMin, r.u.slider.SliderMax,
                    r.u.slider.Default);
        break;
      case ParamTypePopup:
        std::printf("%d choices \"%s\", default %d\n", r.u.popup.ChoiceCount,
                    def.choiceNames.c_str(), r.u.popup.Default);
        break;
      case ParamTypeCheckbox:
        std::printf("default %s\n", r.u.checkbox.Default ? "on" : "off");
        break;
      case ParamTypeControl:
        std::printf("%d x %d pixels, UI flags %d\n", r.UiWidth, r.UiHeight, r.UiFlags);
        break;
      default:
        std::printf("\n");
    }
  }
  if (effect.ControlRegistered())
    std::printf("\nCustom control registered, event mask %u\n", effect.Registration().EventMask);
}

// Plays the host's start in order: load, global set-up, parameter set-up, about, close. A non-zero
// code from either set-up throws, so the later steps do not run on an effect that is half set up.
// The module is declared before the effect and so outlives it.
void Describe(const Globals& globals) {
  const std::unique_ptr<hostsim::Module> loaded = globals.LoadModule();
  const hostsim::Module& module = *loaded;
  // The path as the user gave it, or only the file name of the default: output that depends on
  // where the repository was cloned is not worth keeping or comparing.
  if (globals.modulePath.empty()) {
    const bool beside = module.Path() == hostsim::ProgramFolder() + keyer::kModuleFileName;
    std::printf("Module %s (%s the command)\n\n",
                std::filesystem::path(module.Path()).filename().c_str(),
                beside ? "beside" : "installed with");
  } else {
    std::printf("Module %s\n\n", globals.modulePath.c_str());
  }
  PrintResource(module);

  hostsim::Effect effect(module);
  if (const i32 code = effect.GlobalSetup())
    throw CommandError{"global set-up failed with code " + std::to_string(code) + ": " +
                       effect.ReturnMessage()};
  std::printf("\nGlobal set-up: version 0x%X, flags 0x%X, flags2 0x%X\n", effect.Out().Version,
              effect.Out().Flags, effect.Out().Flags2);
  if (const i32 code = effect.ParamsSetup())
    throw CommandError{"parameter set-up failed with code " + std::to_string(code)};
  PrintParameters(effect);
  effect.About();
  std::printf("\nAbout\n%s\n", Readable(effect.ReturnMessage()).c_str());
  effect.Close();

  // Gathered after Close, so that whatever closing adds is counted too. The description is already
  // printed by then; a problem or leak turns the end into one CommandError that lists each on its
  // own line.
  std::vector<std::string> problems = effect.Problems();
  for (const auto& leak : effect.Leaks()) problems.push_back(leak);
  if (!problems.empty()) {
    std::string all;
    for (const auto& p : problems) all += "\n  " + p;
    throw CommandError{"the module misbehaved:" + all};
  }
}

}  // namespace

void AddDescribeCommand(CLI::App& app, Globals& globals) {
  CLI::App* cmd = app.add_subcommand(
      "describe", "Print the registration resource, the parameters and the about text");
  // The callback runs during parsing and holds a reference, so globals must live at least that
  // long.
  cmd->callback([&globals] { Describe(globals); });
}

}  // namespace cli

// bandkey: keys real images through the real module, and shows its control, as a host would.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "arguments/usage.h"
#include "commands/commands.h"
#include "hostsim/effect.h"
#include "hostsim/module.h"
#include "keyer/module_path.h"
#include "process/frame_memory.h"
#include "process/interrupts.h"
#include "process/quiet_libraries.h"
#include "process/say.h"
#include "process/standard_streams.h"
#include "system/cores.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

// The module's version word: major, minor and bug-fix numbers above the release stage.
std::string VersionText(std::uint32_t word) {
  return std::to_string(word >> 19 & 0xF) + "." + std::to_string(word >> 15 & 0xF) + "." +
         std::to_string(word >> 11 & 0xF);
}

void PrintVersion(const Globals& globals) {
  std::printf("bandkey %s\n", BANDKEY_VERSION);
  const std::unique_ptr<hostsim::Module> module = globals.LoadModule();
  hostsim::Effect effect(*module);
  if (const std::int32_t code = effect.GlobalSetup())
    throw CommandError{module->Path() + ": global set-up failed with code " + std::to_string(code)};
  std::printf("module %s %s (version word 0x%X)\n", module->Path().c_str(),
              VersionText(effect.Out().Version).c_str(), effect.Out().Version);
  effect.Close();
}

// The usage mistakes, the failures and a standard output that could not take it all.
int Main(Run& run, int argc, char** argv) {
  CLI::App app{"bandkey: key images by a range of one channel, through the Bandkey effect module.",
               "bandkey"};
  app.require_subcommand(0, 1);
  Globals globals;
  const char* const moduleHelp =
      "The module file to load (default: Bandkey.so beside this command, or in "
      "../lib/bandkey/plug-ins where bandkey is installed)";
  app.add_option("--module", globals.modulePath, moduleHelp);
  bool version = false;
  app.add_flag("--version", version, "Print the command's version and the module's");
  AddDescribeCommand(app, globals);
  AddControlCommand(app, globals, run);
  AddDragCommand(app, globals);
  AddHistogramCommand(app, globals, run);
  AddRenderCommand(app, globals, run);
  AddSubmitCommand(app, globals, run);
  AddSampleCommand(app, globals, run);
  AddPreviewCommand(app, globals, run);
  // Every subcommand takes it where a user puts it, after the subcommand too.
  for (CLI::App* command : app.get_subcommands({}))
    command->add_option("--module", globals.modulePath, moduleHelp);
  // One recipe of docs/examples.txt, which package_examples holds it to; set after the
  // subcommands, which would take it for theirs.
  app.footer(
      "Example: bandkey render 'plate.####.exr' --frames 1001-1100 -o keyed/"
      "   (more: man bandkey)");

  try {
    app.parse(argc, argv);
    if (version) {
      PrintVersion(globals);
    } else if (app.get_subcommands().empty()) {
      throw CLI::CallForHelp();
    }
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One line, as every other failure; CLI11's own codes say nothing a script could use.
    Say(UsageLine(app, e));
    return kUsageExit;
  }
  FlushStandardOutput();
  return 0;
}

}  // namespace

}  // namespace cli

int main(int argc, char** argv) {
  using namespace cli;
  KeepFrameMemory();
  // The image library starts its pool of threads, the first time it is asked for it, as large
  // as this variable says or else as the machine's count.
  setenv("OPENIMAGEIO_THREADS", std::to_string(UsableCpus()).c_str(), 0);
  // A reader that has gone is a write that fails with EPIPE, said as every failure is, rather
  // than a silent end.
  std::signal(SIGPIPE, SIG_IGN);
  const QuietLibraries quiet;
  try {
    // The one run of the command's work, whose temporaries an interrupt removes.
    Run run;
    const InterruptWatch interrupts(run);
    return Main(run, argc, argv);
  } catch (const CommandError& e) {
    Say(e.Line());
    for (const std::string& line : e.more) Say(line);
    return e.exitCode;
  } catch (const std::exception& e) {
    // A library's own words ("filesystem error: status: ...", "std::bad_alloc") said as ours.
    Say(Plainly(e).Line());
    return 1;
  } catch (...) {
    Say("failed for a reason it cannot name");
    return 1;
  }
}

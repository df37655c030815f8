// bandkey: keys real images through the real module, and shows its control, as a host would.
#include <cstdio>
#include <exception>

#include "commands.h"
#include "keyer/module_path.h"

namespace cli {

std::string Globals::ModulePath() const {
  return modulePath.empty() ? keyer::DefaultModulePath() : modulePath;
}

}  // namespace cli

int main(int argc, char** argv) {
  using namespace cli;
  CLI::App app{"bandkey: key images by a range of one channel, through the Bandkey effect module.",
               "bandkey"};
  app.require_subcommand(1);
  Globals globals;
  app.add_option("--module", globals.modulePath,
                 "The module file to load (default: Bandkey.so beside this command, or in "
                 "../lib/bandkey/plug-ins where bandkey is installed)");
  AddDescribeCommand(app, globals);
  AddControlCommand(app, globals);
  AddDragCommand(app, globals);
  AddRenderCommand(app, globals);
  AddSampleCommand(app, globals);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const CommandError& e) {
    std::fprintf(stderr, "bandkey: %s\n", e.message.c_str());
    return e.exitCode;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bandkey: %s\n", e.what());
    return 1;
  }
  return 0;
}

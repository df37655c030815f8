// The bandkey command's subcommands; each adds itself to the application.
#pragma once

#include <CLI/CLI.hpp>

#include "options/globals.h"

namespace cli {

void AddDescribeCommand(CLI::App& app, Globals& globals);
void AddControlCommand(CLI::App& app, Globals& globals);
void AddDragCommand(CLI::App& app, Globals& globals);
void AddHistogramCommand(CLI::App& app, Globals& globals);
void AddRenderCommand(CLI::App& app, Globals& globals);
void AddSampleCommand(CLI::App& app, Globals& globals);
void AddPreviewCommand(CLI::App& app, Globals& globals);

}  // namespace cli

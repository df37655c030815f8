// The bandkey command's subcommands; each adds itself to the application, those that read or
// write files with the command's run.
#pragma once

#include <CLI/CLI.hpp>

#include "options/globals.h"
#include "system/run.h"

namespace cli {

void AddDescribeCommand(CLI::App& app, engine::Globals& globals);
void AddControlCommand(CLI::App& app, engine::Globals& globals, engine::Run& run);
void AddDragCommand(CLI::App& app, engine::Globals& globals);
void AddHistogramCommand(CLI::App& app, engine::Globals& globals, engine::Run& run);
void AddRenderCommand(CLI::App& app, engine::Globals& globals, engine::Run& run);
void AddSubmitCommand(CLI::App& app, engine::Globals& globals, engine::Run& run);
void AddSampleCommand(CLI::App& app, engine::Globals& globals, engine::Run& run);
void AddPreviewCommand(CLI::App& app, engine::Globals& globals, engine::Run& run);

}  // namespace cli

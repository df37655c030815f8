// The bandkey command's subcommands; each adds itself to the application.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace cli {

// Options shared by every subcommand.
struct Globals {
  std::string modulePath;  // empty: the module built beside the command
  std::string ModulePath() const;
};

// A failure to report to the user: the message names the file and the problem.
struct CommandError {
  std::string message;
  int exitCode = 1;
};

void AddDescribeCommand(CLI::App& app, Globals& globals);
void AddControlCommand(CLI::App& app, Globals& globals);
void AddDragCommand(CLI::App& app, Globals& globals);
void AddRenderCommand(CLI::App& app, Globals& globals);
void AddSampleCommand(CLI::App& app, Globals& globals);

}  // namespace cli

// The bandkey command's subcommands; each adds itself to the application.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace hostsim {
class Module;
}

namespace cli {

// Options shared by every subcommand.
struct Globals {
  std::string modulePath;  // empty: the module built beside the command
  std::string ModulePath() const;
  // The module, or a CommandError that names the path tried and --module.
  std::unique_ptr<hostsim::Module> LoadModule() const;
};

// A failure to report to the user: the message names the file and the problem.
struct CommandError {
  std::string message;
  int exitCode = 1;
};

// Thrown by work that stops because an interrupt asked it to.
struct Interrupted {};

// Whether SIGINT or SIGTERM has asked the work to stop (see InterruptWatch).
bool StopRequested();

// While it exists, SIGINT and SIGTERM ask the work to stop instead of ending the process; a
// second one ends it at once, after removing every temporary file. Made before any thread.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  // The signal received, or 0.
  int Signal() const;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

// Temporary files in the making, removed by a forced end.
void KeepTemporary(const std::string& path);
void ForgetTemporary(const std::string& path);

void AddDescribeCommand(CLI::App& app, Globals& globals);
void AddControlCommand(CLI::App& app, Globals& globals);
void AddDragCommand(CLI::App& app, Globals& globals);
void AddHistogramCommand(CLI::App& app, Globals& globals);
void AddRenderCommand(CLI::App& app, Globals& globals);
void AddSampleCommand(CLI::App& app, Globals& globals);
void AddPreviewCommand(CLI::App& app, Globals& globals);

}  // namespace cli

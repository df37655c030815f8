// The bandkey command's subcommands; each adds itself to the application.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// A failure to report to the user: the message names the file and the problem. Each line is
// said on its own, beginning "bandkey: ", with the control characters of names shown as '?'.
struct CommandError {
  std::string message;
  int exitCode = 1;
  std::vector<std::string> more{};  // further lines
};

// Exit codes: a usage mistake (an option, a missing argument) and an interrupt.
constexpr int kUsageExit = 2;

// The text as one line of a message: control characters (a newline in a file name) as '?', as
// the progress bar shows them.
std::string Printable(std::string_view text);

// One line, "bandkey: " and the text made printable, on the standard error.
void Say(std::string_view text);

// Thrown by work that stops because an interrupt asked it to.
struct Interrupted {};

// Whether SIGINT or SIGTERM has asked the work to stop (see StopBetweenRows).
bool StopRequested();
// The interrupt received, or 0.
int InterruptSignal();

// While it exists, SIGINT and SIGTERM are taken by a thread of its own: the first ends the
// process at once, after removing every temporary file and folder, with 128 + the signal (130,
// 143). Made in main before any thread that is to leave the signals to it.
class InterruptWatch {
 public:
  // Throws CommandError when its thread cannot be started.
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

// While one exists, the first interrupt only asks the work to stop (StopRequested), for work
// that stops between rows and removes its own temporaries; a second ends the process at once.
// Where nothing stops between rows (a blocking read or write of a standard stream) there is
// none, and the first ends it.
class StopBetweenRows {
 public:
  StopBetweenRows();
  ~StopBetweenRows();
  StopBetweenRows(const StopBetweenRows&) = delete;
  StopBetweenRows& operator=(const StopBetweenRows&) = delete;
};

// Temporary files in the making, removed by a forced end.
void KeepTemporary(const std::string& path);
void ForgetTemporary(const std::string& path);
// Likewise folders of this process's own, removed with what they hold.
void KeepTemporaryFolder(const std::string& path);
void ForgetTemporaryFolder(const std::string& path);

void AddDescribeCommand(CLI::App& app, Globals& globals);
void AddControlCommand(CLI::App& app, Globals& globals);
void AddDragCommand(CLI::App& app, Globals& globals);
void AddHistogramCommand(CLI::App& app, Globals& globals);
void AddRenderCommand(CLI::App& app, Globals& globals);
void AddSampleCommand(CLI::App& app, Globals& globals);
void AddPreviewCommand(CLI::App& app, Globals& globals);

}  // namespace cli

// The signals that end a run (SIGINT, SIGTERM, SIGHUP and the like): work asked to stop between
// rows, or the process ended at once with its temporaries removed.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>
#include <string>

namespace cli {

// Thrown by work that stops because an interrupt asked it to.
struct Interrupted {};

// The signals the watch takes, each ending the run as SIGINT does: those a user, kill, a
// terminal that hangs up or a batch scheduler sends to end a process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM). Those ignored when the command started (nohup, a
// background job of a script) are left out, and stay ignored.
sigset_t InterruptSignals();

// Whether an interrupt has asked the work to stop (see StopBetweenRows).
bool StopRequested();
// The interrupt received, or 0.
int InterruptSignal();

// While it exists, InterruptSignals() are taken by a thread of its own: the first ends the
// process at once, after removing every temporary file and folder, with 128 + the signal (130
// for SIGINT, 143 for SIGTERM, 129 for SIGHUP), never with a core dump. Made in main before any
// thread that is to leave the signals to it.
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

// Temporary files in the making, removed by a forced end. `make` makes one and returns its path
// ("" when it made none); a forced end comes before it or after the file is kept, never between.
std::string KeepTemporary(const std::function<std::string()>& make);
void ForgetTemporary(const std::string& path);
// Likewise folders of this process's own, removed with what they hold.
std::string KeepTemporaryFolder(const std::function<std::string()>& make);
void ForgetTemporaryFolder(const std::string& path);

}  // namespace cli

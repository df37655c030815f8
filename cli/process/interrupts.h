// The signals that end a run (SIGINT, SIGTERM, SIGHUP and the like): work asked to stop between
// rows, or the process ended at once with its temporaries removed.
#pragma once

#include <signal.h>

#include <memory>

#include "system/run.h"

namespace cli {

// The signals the watch takes, each ending the run as SIGINT does: those a user, kill, a
// terminal that hangs up or a batch scheduler sends to end a process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM). Those ignored when the command started (nohup, a
// background job of a script) are left out, and stay ignored.
sigset_t InterruptSignals();

// While it exists, InterruptSignals() are taken by a thread of its own for the command's run.
// While the run's work stops by itself (Run::Stoppable), the first asks it to stop; otherwise,
// and for a second, it ends the process at once, after removing every temporary file and folder
// of the run, with 128 + the signal (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP), never with
// a core dump. Made in main before any thread that is to leave the signals to it.
class InterruptWatch {
 public:
  // Throws CommandError when its thread cannot be started.
  explicit InterruptWatch(engine::Run& run);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace cli

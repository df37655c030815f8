// Interrupts: a thread of its own takes SIGINT, SIGTERM and their like, so that they never land in
// the middle of a library call. During a batch the first lets the workers stop between rows, so
// that every temporary file is removed by the code that made it and every finished result stays;
// anywhere else there is nothing to wait for, and the temporaries are removed here.
#include "process/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "process/quiet_libraries.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

[[noreturn]] void EndNow(Run& run, int signal) {
  run.RemoveTemporariesForEnd();
  // Past the standard error's filter, which would not pass it on before the end.
  const char line[] = "bandkey: interrupted\n";
  for (std::size_t done = 0; done < sizeof line - 1;) {
    const ssize_t n =
        write(QuietLibraries::RealStandardError(), line + done, sizeof line - 1 - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  _exit(128 + signal);
}

}  // namespace

sigset_t InterruptSignals() {
  // Those sent to end a process: from the keyboard, by kill and timeout, by a terminal or a
  // connection that goes, by batch schedulers (SIGUSR1 and SIGUSR2 as a warning before the
  // kill). Faults and limits reached (SIGSEGV, SIGXCPU, SIGXFSZ) keep their own ends; main
  // ignores SIGPIPE.
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

struct InterruptWatch::Watcher {
  std::atomic<bool> done{false};
  std::thread thread;
  Run* run = nullptr;
  sigset_t set;  // as it was when the watch began
  sigset_t previous;
};

InterruptWatch::InterruptWatch(Run& run) : watcher_(std::make_unique<Watcher>()) {
  watcher_->run = &run;
  // Blocked here, the signals stay blocked in every thread started from now on; only the
  // watcher takes them.
  watcher_->set = InterruptSignals();
  const sigset_t set = watcher_->set;
  pthread_sigmask(SIG_BLOCK, &set, &watcher_->previous);
  try {
    watcher_->thread = std::thread([this, set, &run] {
      const timespec poll{0, 50'000'000};
      while (!watcher_->done.load()) {
        const int signal = sigtimedwait(&set, nullptr, &poll);
        if (signal <= 0) continue;
        const bool first = !run.StopRequested();
        // Asked before the work is looked at, which looks at the run after it stops waiting.
        run.Stop(signal);
        if (!(first && run.StopsByItself())) EndNow(run, signal);
      }
    });
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &watcher_->previous, nullptr);
    throw CommandError{"cannot start a thread to watch for interrupts (" + e.code().message() +
                       ")"};
  }
}

InterruptWatch::~InterruptWatch() {
  watcher_->done = true;
  watcher_->thread.join();
  // One that came after the watcher's last look would end the process unwatched once unblocked.
  const timespec now{0, 0};
  if (const int signal = sigtimedwait(&watcher_->set, nullptr, &now); signal > 0)
    EndNow(*watcher_->run, signal);
  pthread_sigmask(SIG_SETMASK, &watcher_->previous, nullptr);
}

}  // namespace cli

// Interrupts: a thread of its own takes SIGINT, SIGTERM and their like, so that they never land in
// the middle of a library call. During a batch the first lets the workers stop between rows, so
// that every temporary file is removed by the code that made it and every finished result stays;
// anywhere else there is nothing to wait for, and the temporaries are removed here.
#include "system/interrupts.h"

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

#include "system/messages.h"
#include "system/quiet_libraries.h"

namespace cli {

namespace {

std::atomic<int> gSignal{0};
std::atomic<int> gStopBetweenRows{0};
std::mutex gTemporariesMutex;
std::set<std::string> gTemporaries;
std::set<std::string> gTemporaryFolders;

[[noreturn]] void EndNow(int signal) {
  {
    // Held to the end: nothing new is kept meanwhile.
    gTemporariesMutex.lock();
    for (const std::string& path : gTemporaries) unlink(path.c_str());
    for (const std::string& folder : gTemporaryFolders) {
      std::error_code error;
      std::filesystem::remove_all(folder, error);
    }
  }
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

bool StopRequested() {
  return gSignal.load() != 0;
}

int InterruptSignal() {
  return gSignal.load();
}

namespace {

// Made under the lock that a forced end takes first, so that it finds whatever exists.
std::string MadeAndKept(std::set<std::string>& kept, const std::function<std::string()>& make) {
  const std::lock_guard<std::mutex> lock(gTemporariesMutex);
  std::string path = make();
  if (!path.empty()) kept.insert(path);
  return path;
}

}  // namespace

std::string KeepTemporary(const std::function<std::string()>& make) {
  return MadeAndKept(gTemporaries, make);
}

void ForgetTemporary(const std::string& path) {
  const std::lock_guard<std::mutex> lock(gTemporariesMutex);
  gTemporaries.erase(path);
}

std::string KeepTemporaryFolder(const std::function<std::string()>& make) {
  return MadeAndKept(gTemporaryFolders, make);
}

void ForgetTemporaryFolder(const std::string& path) {
  const std::lock_guard<std::mutex> lock(gTemporariesMutex);
  gTemporaryFolders.erase(path);
}

StopBetweenRows::StopBetweenRows() {
  ++gStopBetweenRows;
}

StopBetweenRows::~StopBetweenRows() {
  --gStopBetweenRows;
}

struct InterruptWatch::Watcher {
  std::atomic<bool> done{false};
  std::thread thread;
  sigset_t set;  // as it was when the watch began
  sigset_t previous;
};

InterruptWatch::InterruptWatch() : watcher_(std::make_unique<Watcher>()) {
  // Blocked here, the signals stay blocked in every thread started from now on; only the
  // watcher takes them.
  watcher_->set = InterruptSignals();
  const sigset_t set = watcher_->set;
  pthread_sigmask(SIG_BLOCK, &set, &watcher_->previous);
  try {
    watcher_->thread = std::thread([this, set] {
      const timespec poll{0, 50'000'000};
      while (!watcher_->done.load()) {
        const int signal = sigtimedwait(&set, nullptr, &poll);
        if (signal <= 0) continue;
        // Stored before the work is looked at, which looks at it after it stops waiting.
        const bool first = gSignal.exchange(signal) == 0;
        if (!(first && gStopBetweenRows.load() > 0)) EndNow(signal);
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
  if (const int signal = sigtimedwait(&watcher_->set, nullptr, &now); signal > 0) EndNow(signal);
  pthread_sigmask(SIG_SETMASK, &watcher_->previous, nullptr);
}

}  // namespace cli

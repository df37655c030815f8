// Interrupts during a batch: the first SIGINT or SIGTERM lets the workers stop between rows, so
// that every temporary file is removed by the code that made it and every finished result stays.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "commands.h"

namespace cli {

namespace {

std::atomic<int> gSignal{0};
std::mutex gTemporariesMutex;
std::set<std::string> gTemporaries;

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

bool StopRequested() {
  return gSignal.load(std::memory_order_relaxed) != 0;
}

void KeepTemporary(const std::string& path) {
  const std::lock_guard<std::mutex> lock(gTemporariesMutex);
  gTemporaries.insert(path);
}

void ForgetTemporary(const std::string& path) {
  const std::lock_guard<std::mutex> lock(gTemporariesMutex);
  gTemporaries.erase(path);
}

struct InterruptWatch::Watcher {
  std::atomic<bool> done{false};
  std::thread thread;
};

InterruptWatch::InterruptWatch() : watcher_(std::make_unique<Watcher>()) {
  // Blocked here, the signals stay blocked in every thread started from now on; only the
  // watcher takes them.
  const sigset_t set = Interrupts();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_->thread = std::thread([this, set] {
    const timespec poll{0, 50'000'000};
    while (!watcher_->done.load()) {
      const int signal = sigtimedwait(&set, nullptr, &poll);
      if (signal <= 0) continue;
      if (gSignal.exchange(signal) == 0) continue;
      // The second: no more waiting for the workers.
      {
        const std::lock_guard<std::mutex> lock(gTemporariesMutex);
        for (const std::string& path : gTemporaries) unlink(path.c_str());
      }
      _exit(128 + signal);
    }
  });
}

InterruptWatch::~InterruptWatch() {
  watcher_->done = true;
  watcher_->thread.join();
}

int InterruptWatch::Signal() const {
  return gSignal.load();
}

}  // namespace cli

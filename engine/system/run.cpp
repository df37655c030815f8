/*
 * Keeps the state of one run: its stop request, the notes already said and the temporaries not yet
 * removed. Writers reach the last through the callbacks in `watch_`, and one mutex guards all the
 * sets.
 */
#include "system/run.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "keyer/files.h"
#include "system/cores.h"

namespace engine {

// The callbacks hold `this`, which stays valid because a Run can be neither copied nor moved.
Run::Run()
    : codecThreads_(static_cast<int>(UsableCpus())),
      watch_(std::make_unique<keyer::TemporaryWatch>(keyer::TemporaryWatch{
          [this](const std::function<std::string()>& make) { return KeepTemporary(make); },
          [this](const std::string& path) { ForgetTemporary(path); },
          [this](const std::string& folder) { EnteringFolder(folder); }})) {}

// Defined here, where TemporaryWatch is complete, as the header only declares it.
Run::~Run() = default;

void Run::Stop(int reason) {
  int none = 0;
  // Only the first ask finds 0 and is stored. A reason of 0 is kept as -1, since 0 means no
  // request.
  stopReason_.compare_exchange_strong(none, reason == 0 ? -1 : reason);
}

bool Run::FirstTime(std::string_view note) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return notes_.emplace(note).second;
}

// Made under the lock that a forced end takes first, so that it finds whatever exists.
std::string Run::MadeAndKept(std::set<std::string>& kept,
                             const std::function<std::string()>& make) {
  // `make` runs with the lock held, so it must not call back into methods that take it.
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string path = make();
  if (!path.empty()) kept.insert(path);
  return path;
}

std::string Run::KeepTemporary(const std::function<std::string()>& make) {
  return MadeAndKept(temporaries_, make);
}

void Run::ForgetTemporary(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  temporaries_.erase(path);
}

std::string Run::KeepTemporaryFolder(const std::function<std::string()>& make) {
  return MadeAndKept(folders_, make);
}

void Run::ForgetTemporaryFolder(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  folders_.erase(path);
}

void Run::RemoveTemporariesForEnd() {
  mutex_.lock();
  for (const std::string& path : temporaries_) unlink(path.c_str());
  for (const std::string& folder : folders_) {
    std::error_code error;
    // Given an error code, a failed removal does not throw and the remaining folders are still
    // tried.
    std::filesystem::remove_all(folder, error);
  }
}

void Run::EnteringFolder(const std::string& folder) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!swept_.insert(folder).second) return;
  }
  keyer::RemoveStaleTemporaries(folder);
}

const keyer::TemporaryWatch& Run::Watch() const {
  return *watch_;
}

}  // namespace engine

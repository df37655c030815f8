// One run of the engine's work (a batch, a preview's session, a Python call): what would
// otherwise be the process's, owned here and passed down, so that runs side by side in one
// process (two Python threads, a host's render threads) never meet.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace keyer {
struct TemporaryWatch;
}

namespace engine {

// Thrown by work that stops because its run was asked to.
struct Interrupted {};

class Run {
 public:
  Run();
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Asks the run's work to stop between rows, from any thread; `reason` is what the front end
  // says of it (a signal's number), kept from the first ask.
  void Stop(int reason);
  bool StopRequested() const { return stopReason_.load(std::memory_order_relaxed) != 0; }
  int StopReason() const { return stopReason_.load(); }

  // While one exists the run's work stops by itself when asked (StopRequested), removing its own
  // temporaries; outside one (a blocking read of a standard stream) a front end that must end at
  // once does so itself.
  class Stoppable {
   public:
    explicit Stoppable(Run& run) : run_(run) { ++run_.stoppable_; }
    ~Stoppable() { --run_.stoppable_; }
    Stoppable(const Stoppable&) = delete;
    Stoppable& operator=(const Stoppable&) = delete;

   private:
    Run& run_;
  };
  bool StopsByItself() const { return stoppable_.load() > 0; }

  // How many threads each reader, writer and conversion may use: `threads` (every CPU this
  // process may use, by default) shared among `workers` images handled at once, so that the
  // run's threads do not outnumber them.
  void ShareThreads(std::size_t workers, unsigned threads = 0);
  int CodecThreads() const { return codecThreads_.load(std::memory_order_relaxed); }
  // A worker has no more images to handle: its share goes to those still at work, so that the
  // last images of a batch are read and written on the CPUs the others have left.
  void WorkerDone();

  // True the first time a note by this name is asked of the run: what is said once a run.
  bool FirstTime(std::string_view note);

  // Temporary files and folders in the making, for a front end that ends the process before
  // their makers remove them. `make` makes one and returns its path ("" when it made none).
  std::string KeepTemporary(const std::function<std::string()>& make);
  void ForgetTemporary(const std::string& path);
  std::string KeepTemporaryFolder(const std::function<std::string()>& make);
  void ForgetTemporaryFolder(const std::string& path);
  // Removes every one kept and keeps no more: for an end that comes now. Never returns the lock,
  // so that nothing new is made meanwhile.
  void RemoveTemporariesForEnd();

  // What the writers of this run call as they make temporaries: kept here, and what dead runs
  // left in a folder removed before the first one there.
  const keyer::TemporaryWatch& Watch() const;

 private:
  std::string MadeAndKept(std::set<std::string>& kept, const std::function<std::string()>& make);
  void EnteringFolder(const std::string& folder);

  std::atomic<int> stopReason_{0};
  std::atomic<int> stoppable_{0};
  std::atomic<int> codecThreads_;
  unsigned sharedCpus_ = 1;
  std::size_t busyWorkers_ = 1;
  std::mutex mutex_;
  std::set<std::string> notes_, temporaries_, folders_, swept_;
  std::unique_ptr<keyer::TemporaryWatch> watch_;
};

}  // namespace engine

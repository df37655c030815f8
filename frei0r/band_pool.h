// Threads kept for an instance's frames: each frame's bands are taken one at a time by the
// calling thread and as many helpers as it is given, so that a frame costs no thread's start and
// a band is read, keyed and written while it is in the cache.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bandkey_frei0r {

class BandPool {
 public:
  BandPool() = default;
  // Waits for the helpers to end; none is working, as Run has returned.
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // `work(band, worker)` for every band from 0 to `bands`, on the calling thread (worker 0) and
  // up to `threads` - 1 helpers (workers 1 on), started when first wanted (fewer when the system
  // has no more); a worker does one band at a time. Returns when every band is done, rethrowing
  // the first exception any of them threw.
  using Work = std::function<void(int band, int worker)>;
  void Run(int bands, int threads, const Work& work);

 private:
  void Help(int worker);
  void TakeBands(int worker);

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> helpers_;
  // The frame in hand: its number, its work, its bands, how many helpers join it, how many of
  // them are still at it.
  std::uint64_t frame_ = 0;
  const Work* work_ = nullptr;
  int bands_ = 0, joining_ = 0, working_ = 0;
  int next_ = 0;  // the next band to take, under the lock
  std::exception_ptr failure_;
  bool ending_ = false;
};

}  // namespace bandkey_frei0r

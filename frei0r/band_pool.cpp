/*
 * Spreads a frame's bands over the caller and helper threads that sleep between frames. Run
 * publishes the frame under the lock and wakes the helpers; everyone then draws band numbers from
 * `next_` until none is left.
 */
#include "band_pool.h"

#include <algorithm>
#include <system_error>

namespace bandkey_frei0r {

BandPool::~BandPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void BandPool::Run(int bands, int threads, const Work& work) {
  // The caller is a worker too: 8 threads for 3 bands want 2 helpers.
  const auto wanted = static_cast<std::size_t>(std::max(0, std::min(threads, bands) - 1));
  while (helpers_.size() < wanted) {
    try {
      helpers_.emplace_back(
          [this, worker = static_cast<int>(helpers_.size()) + 1] { Help(worker); });
    } catch (const std::system_error&) {
      break;  // no thread to spare: the others take its bands
    }
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++frame_;
    work_ = &work;
    bands_ = bands;
    next_ = 0;
    joining_ = working_ = static_cast<int>(std::min(wanted, helpers_.size()));
    failure_ = nullptr;
  }
  wake_.notify_all();
  TakeBands(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for the helpers, not just the bands, as a late one may still touch this frame's state.
  done_.wait(lock, [this] { return working_ == 0; });
  work_ = nullptr;
  if (failure_) std::rethrow_exception(failure_);
}

void BandPool::TakeBands(int worker) {
  for (;;) {
    int band = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= bands_) return;
      band = next_++;
    }
    try {
      (*work_)(band, worker);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Only the first failure is kept, and the remaining bands are still worked.
      if (!failure_) failure_ = std::current_exception();
    }
  }
}

void BandPool::Help(int worker) {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // `seen` stops a helper joining one frame twice; `joining_` turns away helpers beyond those
    // wanted.
    wake_.wait(lock, [&] { return ending_ || (frame_ != seen && joining_ > 0); });
    if (ending_) return;
    seen = frame_;
    --joining_;
    lock.unlock();
    TakeBands(worker);
    lock.lock();
    if (--working_ == 0) done_.notify_one();
  }
}

}  // namespace bandkey_frei0r

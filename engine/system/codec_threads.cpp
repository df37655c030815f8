// Run::ShareThreads, apart from the rest of the run: it tells OpenImageIO of the threads, and a
// front end that keys pixels and reads no file (the frei0r plug-in) links no codec library.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <system_error>

#include "system/cores.h"
#include "system/run.h"

namespace engine {

namespace {

// OpenImageIO 2.4's TIFF writer deflates a call's strips on its pool, through zlib's
// compress2 (which the command answers with libdeflate), only with a pool of three threads or
// more; with fewer it writes row by row through libtiff's zlib stream, at twice the cost.
constexpr int kLeastPool = 3;

}  // namespace

void Run::ShareThreads(std::size_t workers, unsigned threads) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    sharedCpus_ = threads > 0 ? threads : UsableCpus();
    busyWorkers_ = std::max<std::size_t>(workers, 1);
    codecThreads_ = static_cast<int>(std::max<std::size_t>(1, sharedCpus_ / busyWorkers_));
  }
  // The library's one pool is sized by the machine's count until it is told otherwise; every
  // run tells it the same, the CPUs this process may use.
  try {
    OIIO::attribute("threads", std::max(kLeastPool, static_cast<int>(UsableCpus())));
  } catch (const std::system_error&) {
    // The pool has the threads it could start; the codecs work with those.
  }
}

void Run::WorkerDone() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (busyWorkers_ > 1) --busyWorkers_;
  codecThreads_ = static_cast<int>(std::max<std::size_t>(1, sharedCpus_ / busyWorkers_));
}

}  // namespace engine

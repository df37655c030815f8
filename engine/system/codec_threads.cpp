// Run::ShareThreads, apart from the rest of the run: it tells OpenImageIO of the threads, and a
// front end that keys pixels and reads no file (the frei0r plug-in) links no codec library.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <system_error>

#include "system/cores.h"
#include "system/run.h"

namespace engine {

void Run::ShareThreads(std::size_t workers, unsigned threads) {
  const unsigned cpus = threads > 0 ? threads : UsableCpus();
  codecThreads_ =
      static_cast<int>(std::max<std::size_t>(1, cpus / std::max<std::size_t>(workers, 1)));
  // The library's one pool is sized by the machine's count until it is told otherwise; every
  // run tells it the same, the CPUs this process may use.
  try {
    OIIO::attribute("threads", static_cast<int>(UsableCpus()));
  } catch (const std::system_error&) {
    // The pool has the threads it could start; the codecs work with those.
  }
}

}  // namespace engine

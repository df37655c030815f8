/*
 * Sizes a conversion's share of the free CPUs without a lock.
 */
#include "system/cpu_share.h"

#include <algorithm>

namespace engine {

CpuShare::Threads::Threads(CpuShare& share) : share_(share) {
  int free = share_.free_.fetch_sub(1) - 1;
  const int calls = std::max(1, share_.calls_.load());
  int want = 0;
  do {
    // `free` may be below 0; 7 free and 2 calls give 3 extra.
    want = std::max(0, free) / calls;
  } while (want > 0 && !share_.free_.compare_exchange_weak(free, free - want));
  extra_ = want;
}

}  // namespace engine

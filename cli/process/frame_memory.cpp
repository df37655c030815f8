/*
 * Sets glibc's allocator to one arena, no mapped blocks and an untrimmed heap top.
 */
#include "process/frame_memory.h"

#include <climits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cli {

void KeepFrameMemory() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

}  // namespace cli

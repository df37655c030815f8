// Walking a row in chunks for a vector kernel set: the chunks go to the set's kernel, the
// pixels before the first aligned chunk and after the last whole step to the portable functions.
// Only the kernel's functions carry a target attribute, so this walk compiles for any x86-64 CPU.
//
// Images larger than the caches are written with streaming stores: the output is not read back
// by the pass, and fetching its lines first would add a third memory stream to the two of a copy.
#pragma once

#include <cstdint>

#include "render/row_kernel.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace bandkey {

inline constexpr std::uintptr_t kCacheLine = 64;
inline constexpr std::uintptr_t kPrefetchBytes = 2048;

// The lines of the chunk `kPrefetchBytes` ahead, as far as the row goes: the hardware's own
// prefetching falls behind once the table reads and the counting fill the queues.
template <class Kernel>
inline void PrefetchAhead(const typename Kernel::Pixel* source, i32 start, i32 end) {
  constexpr i32 kAhead = static_cast<i32>(kPrefetchBytes / sizeof(typename Kernel::Pixel));
  constexpr i32 kPerLine = static_cast<i32>(kCacheLine / sizeof(typename Kernel::Pixel));
  const i32 last = start + kAhead + Kernel::kChunk < end ? start + kAhead + Kernel::kChunk : end;
  for (i32 at = start + kAhead; at < last; at += kPerLine)
    _mm_prefetch(reinterpret_cast<const char*>(source + at), _MM_HINT_T0);
}

// Streaming stores need aligned addresses: the pixels before the first cache-line boundary go the
// portable way (or the whole row, if its pixels do not fall on pixel-size boundaries).
template <class Kernel, bool Stream>
void WalkRow(const typename Kernel::Pixel* source, typename Kernel::Pixel* destination, i32 width,
             const typename Kernel::Table& table, HistogramCounts& counts) {
  constexpr std::uintptr_t kSize = sizeof(typename Kernel::Pixel);
  const RowKernel<typename Kernel::Pixel> portable = Kernel::Portable();
  i32 head = 0;
  bool stream = Stream;
  if (stream) {
    const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(destination) % kCacheLine;
    if (misalignment % kSize != 0) {
      stream = false;
    } else if (misalignment != 0) {
      const i32 before = static_cast<i32>((kCacheLine - misalignment) / kSize);
      head = before < width ? before : width;
      portable(source, destination, head, table, counts);
    }
  }
  const i32 end = head + (width - head) / Kernel::kStep * Kernel::kStep;
  if (end > head)
    Kernel::Chunks(source + head, destination + head, end - head, table, counts, stream);
  if (end < width) portable(source + end, destination + end, width - end, table, counts);
  if (stream) _mm_sfence();
}

// The counting alone, walked as the pass walks.
template <class Kernel>
void WalkCount(const typename Kernel::Pixel* source, i32 width, HistogramCounts& counts) {
  const i32 end = width / Kernel::kChunk * Kernel::kChunk;
  if (end > 0) Kernel::CountChunks(source, end, counts);
  if (end < width) Kernel::PortableCount()(source + end, width - end, counts);
}

}  // namespace bandkey

#endif

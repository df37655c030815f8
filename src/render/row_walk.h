// Walking a row in chunks for a vector row-function set: the chunks go to the set's Keyer, the
// pixels before the first aligned chunk and after the last whole step to the portable functions.
// Only the Keyer's functions carry a target attribute, so this walk compiles for any x86-64 CPU.
//
// Frames larger than the caches are written with streaming stores: the output is not read back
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
template <class Keyer>
inline void PrefetchAhead(const typename Keyer::Pixel* source, i32 start, i32 end) {
  constexpr i32 kAhead = static_cast<i32>(kPrefetchBytes / sizeof(typename Keyer::Pixel));
  constexpr i32 kPerLine = static_cast<i32>(kCacheLine / sizeof(typename Keyer::Pixel));
  const i32 last = start + kAhead + Keyer::kChunk < end ? start + kAhead + Keyer::kChunk : end;
  for (i32 at = start + kAhead; at < last; at += kPerLine)
    _mm_prefetch(reinterpret_cast<const char*>(source + at), _MM_HINT_T0);
}

// Streaming stores need aligned addresses: the pixels before the first cache-line boundary go the
// portable way (or the whole row, if its pixels do not fall on pixel-size boundaries).
template <class Keyer, bool Stream>
void WalkKeyRow(const typename Keyer::Pixel* source, typename Keyer::Pixel* destination, i32 width,
                const typename Keyer::Table& table, HistogramCounts& counts) {
  constexpr std::uintptr_t kSize = sizeof(typename Keyer::Pixel);
  const KeyRowFunction<typename Keyer::Pixel> portable = Keyer::Portable();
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
  const i32 end = head + (width - head) / Keyer::kStep * Keyer::kStep;
  if (end > head)
    Keyer::Chunks(source + head, destination + head, end - head, table, counts, stream);
  if (end < width) portable(source + end, destination + end, width - end, table, counts);
  if (stream) _mm_sfence();
}

// The counting alone, walked as the pass walks.
template <class Keyer>
void WalkCountRow(const typename Keyer::Pixel* source, i32 width, HistogramCounts& counts) {
  const i32 end = width / Keyer::kChunk * Keyer::kChunk;
  if (end > 0) Keyer::CountChunks(source, end, counts);
  if (end < width) Keyer::PortableCount()(source + end, width - end, counts);
}

}  // namespace bandkey

#endif

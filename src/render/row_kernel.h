// Keying one row: copy each pixel, key its alpha through the table and count its bin. One
// function per depth and channel, so the per-pixel work has no branch on the channel; a portable
// set and, where the CPU has the instructions, a faster set with identical results.
#pragma once

#include "bandkey/abi/records.h"
#include "host/sequence.h"
#include "render/key_table.h"
#include "render/pixel.h"

namespace bandkey {

inline constexpr int HistogramLanes = 4;

// Several count tables filled in turn, so that runs of one value do not queue on one counter.
struct HistogramCounts {
  u32 lanes[HistogramLanes][HistogramBins];
};

template <class Pixel>
using KeyRowFunction = void (*)(const Pixel* source, Pixel* destination, i32 width,
                                const typename PixelTraits<Pixel>::KeyTable& table,
                                HistogramCounts& counts);

// Null for a channel outside 1-5.
KeyRowFunction<Pixel8> PortableKeyRow8(i32 channel);
KeyRowFunction<Pixel16> PortableKeyRow16(i32 channel);

// Null for a channel outside 1-5 or when this CPU lacks the instructions. With `stream`, the
// output bypasses the caches: for frames too large to stay in them.
KeyRowFunction<Pixel8> FastKeyRow8(i32 channel, bool stream);
KeyRowFunction<Pixel16> FastKeyRow16(i32 channel, bool stream);

// The fastest row function this CPU runs for the channel, or null for a channel outside 1-5.
template <class Pixel>
KeyRowFunction<Pixel> ChooseKeyRow(i32 channel, bool stream);

}  // namespace bandkey

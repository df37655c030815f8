// Keying one row: copy each pixel, key its alpha through the table and count its bin. One
// function per depth and channel, so the per-pixel work has no branch on the channel; a portable
// set and, where the CPU has the instructions, faster sets (AVX2, AVX-512) with identical results.
#pragma once

#include <type_traits>

#include "bandkey/abi/records.h"
#include "host/parameters.h"
#include "host/sequence.h"
#include "render/key_table.h"
#include "render/pixel.h"

namespace bandkey {

inline constexpr int HistogramLanes = 8;

// Several count tables filled in turn, so that runs of one value do not queue on one counter.
// Eight measured faster than 16 (which crowd the 16-bit key table out of the first-level cache)
// and kept smooth pictures a little nearer noise than four.
struct HistogramCounts {
  // Each table padded by a cache line, so that the same bin of two tables never lies a multiple
  // of 4 KiB apart: the core would take such a load for one that depends on the other's store,
  // and a run of one value would queue after all.
  static constexpr int kPadding = 16;
  u32 lanes[HistogramLanes][HistogramBins + kPadding];
};

template <class Pixel>
using RowKernel = void (*)(const Pixel* source, Pixel* destination, i32 width,
                           const typename PixelTraits<Pixel>::KeyTable& table,
                           HistogramCounts& counts);

// Only the counting of a row, as the chosen set counts: what the pass costs once the table and
// the multiply are free. The benchmark measures against it; the pass does not use it.
template <class Pixel>
using CountKernel = void (*)(const Pixel* source, i32 width, HistogramCounts& counts);

// Null for a channel outside 1-5.
RowKernel<Pixel8> PortableRowKernel8(i32 channel);
RowKernel<Pixel16> PortableRowKernel16(i32 channel);
CountKernel<Pixel8> PortableCountKernel8(i32 channel);
CountKernel<Pixel16> PortableCountKernel16(i32 channel);

// Null for a channel outside 1-5 or when this CPU lacks the instructions. With `stream`, the
// output bypasses the caches: for images too large to stay in them.
RowKernel<Pixel8> Avx2RowKernel8(i32 channel, bool stream);
RowKernel<Pixel16> Avx2RowKernel16(i32 channel, bool stream);
RowKernel<Pixel8> Avx512RowKernel8(i32 channel, bool stream);
RowKernel<Pixel16> Avx512RowKernel16(i32 channel, bool stream);
CountKernel<Pixel8> Avx512CountKernel8(i32 channel);
CountKernel<Pixel16> Avx512CountKernel16(i32 channel);

// `pick(std::integral_constant<i32, channel>{})` for a channel in 1-5, else a null of its type:
// one switch for every table of row kernels.
template <class Pick>
auto ForChannel(i32 channel, Pick pick) -> decltype(pick(std::integral_constant<i32, 1>{})) {
  switch (channel) {
    case ChannelLuminance:
      return pick(std::integral_constant<i32, ChannelLuminance>{});
    case ChannelRed:
      return pick(std::integral_constant<i32, ChannelRed>{});
    case ChannelGreen:
      return pick(std::integral_constant<i32, ChannelGreen>{});
    case ChannelBlue:
      return pick(std::integral_constant<i32, ChannelBlue>{});
    case ChannelAlpha:
      return pick(std::integral_constant<i32, ChannelAlpha>{});
    default:
      return nullptr;
  }
}

enum class KernelSet { Portable, Avx2, Avx512 };

// The fastest set this CPU runs, found once.
KernelSet ChosenKernelSet();
const char* KernelSetName();

// The chosen set's row kernel for the channel, or null for a channel outside 1-5.
template <class Pixel>
RowKernel<Pixel> ChooseRowKernel(i32 channel, bool stream);
template <class Pixel>
CountKernel<Pixel> ChooseCountKernel(i32 channel);

}  // namespace bandkey

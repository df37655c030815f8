/*
 * Keys or counts a row one pixel at a time, with no vector instructions written out. The four
 * functions at the end turn the run-time channel into a template argument through ForChannel and
 * return a pointer to the matching Key or Count, so the loops never test the channel.
 */
#include "host/parameters.h"
#include "render/row_kernel.h"

namespace bandkey {

namespace {

template <class Pixel, i32 Channel>
u32 ChannelValue(const Pixel& p) {
  if constexpr (Channel == ChannelLuminance) return PixelTraits<Pixel>::Luminance(p);
  if constexpr (Channel == ChannelRed) return p.R;
  if constexpr (Channel == ChannelGreen) return p.G;
  if constexpr (Channel == ChannelBlue) return p.B;
  if constexpr (Channel == ChannelAlpha) return p.A;
}

template <class Pixel, i32 Channel>
void Key(const Pixel* source, Pixel* destination, i32 width,
         const typename PixelTraits<Pixel>::KeyTable& table, HistogramCounts& counts) {
  using Traits = PixelTraits<Pixel>;
  for (i32 x = 0; x < width; ++x) {
    const Pixel& s = source[x];
    Pixel& d = destination[x];
    Traits::CopyPixel(s, d);
    // Values above the full scale do not come from the host; clamping keeps them in the table.
    u32 v = ChannelValue<Pixel, Channel>(s);
    if (v > Traits::ChannelMax) v = Traits::ChannelMax;
    // The lane follows x, which starts at 0 in each call, so a bin's total is its sum over the
    // lanes.
    ++counts.lanes[x % HistogramLanes][Traits::ToEightBit(v)];
    d.A = static_cast<decltype(d.A)>(Traits::MultiplyChannel(table[v], s.A));
  }
}

template <class Pixel, i32 Channel>
void Count(const Pixel* source, i32 width, HistogramCounts& counts) {
  using Traits = PixelTraits<Pixel>;
  for (i32 x = 0; x < width; ++x) {
    // Clamped and binned exactly as in Key, so counting a row alone adds the same counts as keying
    // it.
    u32 v = ChannelValue<Pixel, Channel>(source[x]);
    if (v > Traits::ChannelMax) v = Traits::ChannelMax;
    ++counts.lanes[x % HistogramLanes][Traits::ToEightBit(v)];
  }
}

}  // namespace

RowKernel<Pixel8> PortableRowKernel8(i32 channel) {
  return ForChannel(channel, [](auto c) { return &Key<Pixel8, decltype(c)::value>; });
}
RowKernel<Pixel16> PortableRowKernel16(i32 channel) {
  return ForChannel(channel, [](auto c) { return &Key<Pixel16, decltype(c)::value>; });
}
CountKernel<Pixel8> PortableCountKernel8(i32 channel) {
  return ForChannel(channel, [](auto c) { return &Count<Pixel8, decltype(c)::value>; });
}
CountKernel<Pixel16> PortableCountKernel16(i32 channel) {
  return ForChannel(channel, [](auto c) { return &Count<Pixel16, decltype(c)::value>; });
}

}  // namespace bandkey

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
void KeyRow(const Pixel* source, Pixel* destination, i32 width,
            const typename PixelTraits<Pixel>::KeyTable& table, HistogramCounts& counts) {
  using Traits = PixelTraits<Pixel>;
  for (i32 x = 0; x < width; ++x) {
    const Pixel& s = source[x];
    Pixel& d = destination[x];
    Traits::CopyPixel(s, d);
    // Values above the full scale do not come from the host; clamping keeps them in the table.
    u32 v = ChannelValue<Pixel, Channel>(s);
    if (v > Traits::ChannelMax) v = Traits::ChannelMax;
    ++counts.lanes[x % HistogramLanes][Traits::ToEightBit(v)];
    d.A = static_cast<decltype(d.A)>(Traits::MultiplyChannel(table[v], s.A));
  }
}

template <class Pixel>
KeyRowFunction<Pixel> PortableKeyRow(i32 channel) {
  switch (channel) {
    case ChannelLuminance:
      return &KeyRow<Pixel, ChannelLuminance>;
    case ChannelRed:
      return &KeyRow<Pixel, ChannelRed>;
    case ChannelGreen:
      return &KeyRow<Pixel, ChannelGreen>;
    case ChannelBlue:
      return &KeyRow<Pixel, ChannelBlue>;
    case ChannelAlpha:
      return &KeyRow<Pixel, ChannelAlpha>;
    default:
      return nullptr;
  }
}

}  // namespace

KeyRowFunction<Pixel8> PortableKeyRow8(i32 channel) {
  return PortableKeyRow<Pixel8>(channel);
}
KeyRowFunction<Pixel16> PortableKeyRow16(i32 channel) {
  return PortableKeyRow<Pixel16>(channel);
}

template <>
KeyRowFunction<Pixel8> ChooseKeyRow<Pixel8>(i32 channel, bool stream) {
  if (KeyRowFunction<Pixel8> fast = FastKeyRow8(channel, stream)) return fast;
  return PortableKeyRow8(channel);
}

template <>
KeyRowFunction<Pixel16> ChooseKeyRow<Pixel16>(i32 channel, bool stream) {
  if (KeyRowFunction<Pixel16> fast = FastKeyRow16(channel, stream)) return fast;
  return PortableKeyRow16(channel);
}

}  // namespace bandkey

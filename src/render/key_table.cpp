/*
 * Turns the key's slider values into a lookup table: 0, a rise to full at the black point, full up
 * to the white point, then a fall to 0. FillKeyTable scales the values that KeyCurveOf reads, then
 * writes these segments in that order, later ones overwriting earlier ones where they overlap.
 */
#include "render/key_table.h"

#include <algorithm>

#include "host/parameters.h"
#include "render/pixel.h"

namespace bandkey {

template <class Pixel>
void FillKeyTable(const KeyCurve& curve, typename PixelTraits<Pixel>::KeyTable& table) {
  using Traits = PixelTraits<Pixel>;
  using Entry = typename Traits::KeyTable::value_type;
  constexpr i64 kMax = Traits::ChannelMax;
  constexpr Entry kFull = static_cast<Entry>(kMax);

  // Each of the four is brought to the depth's scale on its own; ramp ends are formed afterwards.
  const i64 black = Traits::FromEightBit(curve.key.blackPoint);
  const i64 white = Traits::FromEightBit(curve.key.whitePoint);
  const i64 blackSoft = Traits::FromEightBit(curve.key.blackSoftness);
  const i64 whiteSoft = Traits::FromEightBit(curve.key.whiteSoftness);

  // Every step is clipped to the table, so that no input value can reach outside it.
  const auto fill = [&table](i64 first, i64 last, Entry value) {
    first = std::max<i64>(first, 0);
    last = std::min(last, i64{kMax});
    for (i64 i = first; i <= last; ++i) table[static_cast<std::size_t>(i)] = value;
  };
  // Fractions are dropped: at 8 bits, step 5 of 10 gives 127.5, stored as 127. A `length` of 0
  // would divide by zero, hence the softness checks below.
  const auto ramp = [](i64 step, i64 length) {
    return static_cast<Entry>(static_cast<double>(step * kMax) / static_cast<double>(length));
  };

  const i64 rampStart = black - blackSoft;
  if (rampStart > 0) fill(0, rampStart - 1, 0);
  if (blackSoft > 0) {
    for (i64 i = std::max<i64>(rampStart, 0); i <= std::min(black, kMax); ++i)
      table[static_cast<std::size_t>(i)] = ramp(i - rampStart, blackSoft);
  }
  if (black <= white) fill(black, white, kFull);
  if (whiteSoft > 0) {
    for (i64 i = std::max<i64>(white, 0); i <= std::min(white + whiteSoft, kMax); ++i)
      table[static_cast<std::size_t>(i)] = ramp(whiteSoft - (i - white), whiteSoft);
  }
  // With black above white this also clears what the black ramp wrote up here: for white 100
  // without softness, entries 101 to 255 become 0 at 8 bits.
  fill(white + whiteSoft + 1, kMax, 0);

  // Runs on the finished table, so the ramps are mirrored too: at 8 bits 127 becomes 128.
  if (curve.invert) {
    for (Entry& e : table) e = static_cast<Entry>(Traits::InvertChannel(e));
  }
}

template void FillKeyTable<Pixel8>(const KeyCurve&, KeyTable8&);
template void FillKeyTable<Pixel16>(const KeyCurve&, KeyTable16&);

KeyCurve KeyCurveOf(ParamRecord** params) {
  return {ReadKeyValues(params), ReadInvert(params)};
}

}  // namespace bandkey

// Key curve tables: one entry per channel value of the image's depth, built once per render so
// that keying a pixel costs one table read.
#pragma once

#include "bandkey/abi/records.h"
#include "host/parameters.h"
#include "render/pixel.h"

namespace bandkey {

using KeyTable8 = PixelTraits<Pixel8>::KeyTable;
using KeyTable16 = PixelTraits<Pixel16>::KeyTable;
static_assert(sizeof(KeyTable8) == 256 && sizeof(KeyTable16) == 2 * 32769);

// The curve's inputs as the host passes them: the key's slider values on the 8-bit scale,
// whatever the image depth, and the checkbox.
struct KeyCurve {
  KeyValues key{KeyValueMin, KeyValueMax, KeyValueMin, KeyValueMin};
  bool invert = false;
};

KeyCurve KeyCurveOf(ParamRecord** params);

// Writes every entry of the table, and nothing outside it, for any input values. Defined for
// Pixel8 and Pixel16.
template <class Pixel>
void FillKeyTable(const KeyCurve& curve, typename PixelTraits<Pixel>::KeyTable& table);

}  // namespace bandkey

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

// The curve's inputs as the host passes them: slider values on the 8-bit scale, whatever the
// image depth, and Invert on for any non-zero value.
struct KeyCurve {
  i32 blackPoint = KeyValueMin;
  i32 whitePoint = KeyValueMax;
  i32 blackSoftness = KeyValueMin;
  i32 whiteSoftness = KeyValueMin;
  i32 invert = 0;
};

KeyCurve KeyCurveOf(ParamRecord** params);

// Write every entry of the table, and nothing outside it, for any input values.
void FillKeyTable8(const KeyCurve& curve, KeyTable8& table);
void FillKeyTable16(const KeyCurve& curve, KeyTable16& table);

// From the parameter array of a render; both return 0.
i32 BuildKeyTable8(ParamRecord** params, KeyTable8& table);
i32 BuildKeyTable16(ParamRecord** params, KeyTable16& table);

}  // namespace bandkey

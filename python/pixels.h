// NumPy arrays for the key: the array's samples read where they are, whatever their strides, and
// the keyed samples written straight into a new array. Checking happens with the GIL held; the
// reading and writing need it not.
#pragma once

#include <pybind11/numpy.h>

#include "files/keying.h"

namespace bandkey_python {

// A checked array: H x W (grey), or H x W x 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA), of
// a sample type the key takes, in the machine's byte order.
struct Pixels {
  pybind11::array array;  // kept alive while its samples are read
  const unsigned char* data = nullptr;
  engine::SampleLayout layout;
};

// TypeError for what is not an array of uint8, uint16, float16, float32 or float64 (naming what
// it is and those); ValueError for any other shape, an empty image or one larger than the host's
// worlds hold.
// NumPy's name of each sample type a file may store ("uint8", "float16", ...).
const char* DtypeName(engine::Sample sample);

Pixels CheckPixels(const pybind11::handle& given);

// A new C-ordered array of the same sample type and size, with alpha: H x W x 2 for grey, H x W
// x 4 for colour; and its layout for engine::KeyedInto, from the pixels' layout.
pybind11::array ResultFor(const Pixels& pixels);
engine::SampleLayout ResultLayout(const engine::SampleLayout& from);

}  // namespace bandkey_python

// NumPy arrays in and out of the command's file image: the array's samples, whatever its strides,
// copied into four samples a pixel of the file's type, and the keyed samples back into a new
// array. Checking happens with the GIL held; the copies need it not.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>

#include "files/image_io.h"

namespace bandkey_python {

// A checked array: H x W x 3 or 4 of a sample type the key takes, in the machine's byte order.
struct Pixels {
  pybind11::array array;  // kept alive while its samples are read
  const unsigned char* data = nullptr;
  pybind11::ssize_t strides[3]{};
  int height = 0, width = 0, channels = 0;
  engine::Sample sample = engine::Sample::kUint8;
};

// TypeError for what is not an array of uint8, uint16, float16 or float32 (naming what it is
// and those); ValueError for any shape but H x W x 3 or 4, an empty image or one larger than the
// host's worlds hold.
Pixels CheckPixels(const pybind11::handle& given);

// The array's pixels as the file image the command keys: alpha full where there is none.
engine::FileImage FileImageOf(const Pixels& pixels, bool premultiplied);

// A new C-ordered H x W x 4 array of the same sample type; KeyedInto fills its memory (taken
// with the GIL held) with the keyed samples.
pybind11::array ResultFor(const Pixels& pixels);
void KeyedInto(const engine::FileImage& keyed, void* result);

}  // namespace bandkey_python

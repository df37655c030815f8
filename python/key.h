// bandkey.key and bandkey.Effect: NumPy pixels keyed through the real module, as the command keys
// a file's pixels.
#pragma once

#include <pybind11/pybind11.h>

namespace bandkey_python {

void AddKey(pybind11::module_& m);

}  // namespace bandkey_python

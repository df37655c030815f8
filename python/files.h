// bandkey.read and bandkey.write: a file read as the command reads it for the key, its keyed layer
// as NumPy pixels and the rest of it kept in a bandkey.Plate, and written back as the command
// writes what it keyed.
#pragma once

#include <pybind11/pybind11.h>

namespace bandkey_python {

void AddFiles(pybind11::module_& m);

}  // namespace bandkey_python

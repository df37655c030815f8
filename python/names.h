// The names and words the extension's functions take as the command takes its arguments: a path,
// a layer's or part's name, a compression by its name.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "files/compression.h"

namespace bandkey_python {

// The name of a value's type, for the messages that refuse it.
std::string TypeName(const pybind11::handle& value);

// A str or os.PathLike, as the command takes a name; "-" is refused: the standard streams are
// the interpreter's. `name` is the keyword, for the TypeError or ValueError.
std::string PathOf(const pybind11::handle& value, const char* name);

// A str, or a whole number as its text (a part by its place); "" for None.
std::string TextOf(const pybind11::object& value, const char* name);

// --compression: "fast", "small", "none" or a zlib level; the writers' own for None.
engine::Compression CompressionOf(const pybind11::object& value);

}  // namespace bandkey_python

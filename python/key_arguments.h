// The key's keywords as Python gives them, checked as the command's options are: the channel by
// name, each point and softness a whole number 0-255, the pass 8 or 16.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "keyer/parameters.h"

namespace bandkey_python {

struct KeyArguments {
  std::string channel = "luminance";
  keyer::KeyValues values;
  int depth = 0;  // 0: by the sample type, as the command's default
};

// Throws TypeError for a value of the wrong type and ValueError for one out of range, naming the
// keyword and what it takes.
KeyArguments ReadKeyArguments(const pybind11::object& channel, const pybind11::object& blackPoint,
                              const pybind11::object& whitePoint,
                              const pybind11::object& blackSoftness,
                              const pybind11::object& whiteSoftness, const pybind11::object& invert,
                              const pybind11::object& depth);

// A whole number within [low, high] for the keyword `name`.
long long WholeNumber(const pybind11::handle& value, const char* name, long long low,
                      long long high);

// Python's truth of a bool (or of 0 and 1); TypeError for anything else, so that a string such as
// "no" is not taken for true.
bool Switch(const pybind11::handle& value, const char* name);

// The keywords as pybind11 arguments, with their defaults, for each function that keys.
#define BANDKEY_KEY_ARGUMENTS                                               \
  pybind11::arg("channel") = "luminance", pybind11::arg("black_point") = 0, \
  pybind11::arg("white_point") = 255, pybind11::arg("black_softness") = 0,  \
  pybind11::arg("white_softness") = 0, pybind11::arg("invert") = false,     \
  pybind11::arg("depth") = pybind11::none()

// What they do, for the docstrings.
extern const char* const kKeyArgumentsHelp;

}  // namespace bandkey_python

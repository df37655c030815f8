/*
 * Turns Python keyword values into the numbers the keyer takes, refusing anything that is not
 * exactly of the expected kind. ReadKeyArguments works through the keywords in order and stops at
 * the first bad one, with WholeNumber doing the range check for the points, the softnesses and,
 * through Switch, for 0 and 1.
 */
#include "key_arguments.h"

#include <string_view>

namespace py = pybind11;

namespace bandkey_python {

// Begins with a line break and ends without one, so it can be joined straight onto the argument
// list of either docstring.
const char* const kKeyArgumentsHelp = R"(
    channel: the channel keyed: "luminance", "red", "green", "blue" or "alpha".
    black_point, white_point: where the band of the key curve begins and ends, 0-255; between
        them the key is 1 and a pixel keeps its alpha.
    black_softness, white_softness: how far below the black point and above the white point
        the key falls to 0, 0-255.
    invert: keep what lies outside the band instead (1 - key).
    depth: the module's pass, 8 or 16 (the host's 16-bit scale 0-32768); None: 8 for 8-bit
        samples, 16 for every other type, as bandkey render's --depth.)";

namespace {

std::string TypeName(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

}  // namespace

// Takes Python ints alone: 40.0, "40" and NumPy's integer scalars are a TypeError, even where
// their value would fit. Both bounds are included, so with 0-255 the value 255 passes and 256 is a
// ValueError.
long long WholeNumber(const py::handle& value, const char* name, long long low, long long high) {
  // bool is an int to Python, but True for a black point is a mistake.
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
    throw py::type_error(std::string(name) + " must be a whole number " + std::to_string(low) +
                         "-" + std::to_string(high) + ", not " + TypeName(value));
  int overflow = 0;
  // An int too large for long long sets `overflow` and raises nothing in Python. 2**70, for
  // instance, gives overflow 1 and the number -1, so the flag has to be tested beside the range.
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || number < low || number > high)
    throw py::value_error(std::string(name) + " must be " + std::to_string(low) + "-" +
                          std::to_string(high) + ", not " + std::string(py::str(value)));
  return number;
}

// True and 1 give true, False and 0 give false. 2 is an int and so goes on to WholeNumber, which
// makes it a ValueError and not a TypeError.
bool Switch(const py::handle& value, const char* name) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (PyLong_Check(value.ptr())) {
    const long long number = WholeNumber(value, name, 0, 1);
    return number == 1;
  }
  throw py::type_error(std::string(name) + " must be True or False, not " + TypeName(value));
}

KeyArguments ReadKeyArguments(const py::object& channel, const py::object& blackPoint,
                              const py::object& whitePoint, const py::object& blackSoftness,
                              const py::object& whiteSoftness, const py::object& invert,
                              const py::object& depth) {
  KeyArguments key;
  std::string names;
  for (const std::string_view choice : keyer::kChannelNames)
    names += (names.empty() ? "" : ", ") + std::string(choice);
  if (!py::isinstance<py::str>(channel))
    throw py::type_error("channel must be a name (" + names + "), not " + TypeName(channel));
  key.channel = channel.cast<std::string>();
  const std::optional<std::int32_t> choice = keyer::ChannelByName(key.channel);
  if (!choice)
    throw py::value_error("channel must be one of " + names + ", not '" + key.channel + "'");
  key.values.channel = *choice;
  // WholeNumber has already held the value to 0-255, so the narrowing to 32 bits loses nothing.
  const auto point = [](const py::object& value, const char* name) {
    return static_cast<std::int32_t>(WholeNumber(value, name, 0, 255));
  };
  key.values.blackPoint = point(blackPoint, "black_point");
  key.values.whitePoint = point(whitePoint, "white_point");
  key.values.blackSoftness = point(blackSoftness, "black_softness");
  key.values.whiteSoftness = point(whiteSoftness, "white_softness");
  key.values.invert = Switch(invert, "invert") ? 1 : 0;
  // None leaves key.depth at 0, which lets the sample type choose the pass. A given 0 is refused
  // below, so that default can be asked for only by None.
  if (!depth.is_none()) {
    if (!PyLong_Check(depth.ptr()) || PyBool_Check(depth.ptr()))
      throw py::type_error("depth must be 8, 16 or None, not " + TypeName(depth));
    int overflow = 0;
    const long long asked = PyLong_AsLongLongAndOverflow(depth.ptr(), &overflow);
    if (overflow != 0 || (asked != 8 && asked != 16))
      throw py::value_error("depth must be 8, 16 or None, not " + std::string(py::str(depth)));
    key.depth = static_cast<int>(asked);
  }
  return key;
}

}  // namespace bandkey_python

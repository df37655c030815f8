/*
 * Converts the paths, names and compression choices given from Python into the strings and values
 * the engine takes. Each function checks the type first and raises a TypeError or ValueError that
 * names the argument. CompressionOf goes through TextOf, so a level may be given as a number or as
 * its text.
 */
#include "names.h"

#include <optional>

#include "key_arguments.h"

namespace py = pybind11;

namespace bandkey_python {

std::string TypeName(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

std::string PathOf(const py::handle& value, const char* name) {
  if (!py::isinstance<py::str>(value) && !py::hasattr(value, "__fspath__"))
    throw py::type_error(std::string(name) + " must be a path (str or os.PathLike), not " +
                         TypeName(value));
  // os.fspath may still return bytes from an object's __fspath__, so the result is tested again
  // below.
  const py::object path = py::module_::import("os").attr("fspath")(value);
  if (!py::isinstance<py::str>(path))
    throw py::type_error(std::string(name) + " must name a path as str, not bytes");
  std::string text = path.cast<std::string>();
  if (text.empty()) throw py::value_error(std::string(name) + " is an empty path");
  if (text == "-")
    throw py::value_error(std::string(name) +
                          ": the standard streams are not taken from Python; name a file");
  return text;
}

std::string TextOf(const py::object& value, const char* name) {
  if (value.is_none()) return "";
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  // A bool is an int to Python, so without the second test True would become "1". The int 7
  // becomes "7".
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()))
    return std::to_string(WholeNumber(value, name, 0, 1'000'000));
  throw py::type_error(std::string(name) + " must be a str, not " + TypeName(value));
}

engine::Compression CompressionOf(const py::object& value) {
  if (value.is_none()) return {};
  const std::string name = TextOf(value, "compression");
  const std::optional<engine::Compression> chosen = engine::CompressionByName(name);
  if (!chosen)
    throw py::value_error(
        "compression must be \"fast\", \"small\", \"none\" or a level 0-9, not '" + name + "'");
  engine::Compression compression = *chosen;
  // Marks a choice the caller made; None has returned before this point.
  compression.given = true;
  return compression;
}

}  // namespace bandkey_python

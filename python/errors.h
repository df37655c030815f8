// What the extension raises: bandkey.Error (a RuntimeError) carrying the command's lines, and the
// clear TypeError and ValueError of a call that cannot be keyed as asked.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bandkey_python {

// Thrown where the GIL may be released; becomes bandkey.Error, with `messages` the lines one by
// one, as the command would have said them on the standard error (without "bandkey: ").
struct Failure : std::runtime_error {
  explicit Failure(std::vector<std::string> lines);
  explicit Failure(const std::string& line) : Failure(std::vector<std::string>{line}) {}
  std::vector<std::string> lines;
  std::vector<std::string> written;                         // the results written all the same
  std::vector<std::pair<std::string, std::string>> failed;  // file, what went wrong with it
};

// Makes bandkey.Error in `m` and the translation of Failure into it.
void RegisterErrors(pybind11::module_& m);

// Each line as a Python warning (RuntimeWarning), with the GIL held; throws
// pybind11::error_already_set when warnings are errors.
void Warn(const std::vector<std::string>& lines);

}  // namespace bandkey_python

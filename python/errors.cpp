/*
 * Carries C++ failures over to Python. A failure travels as a plain C++ exception holding its
 * lines, and the translator registered here turns it into the Python exception once it reaches
 * pybind11, filling the attributes from what it carried. RegisterErrors belongs in module set-up,
 * before any call can fail. Warn is separate: it issues its lines at once, on the calling thread.
 */
#include "errors.h"

#include <pybind11/stl.h>

#include "system/messages.h"

namespace py = pybind11;

namespace bandkey_python {

namespace {

// The newline goes in only once there is text: "a" and "b" give "a\nb", and no lines give an empty
// string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

// The base is built before the members, so Joined reads `said` before it is moved from.
Failure::Failure(std::vector<std::string> said)
    : std::runtime_error(Joined(said)), lines(std::move(said)) {}

void RegisterErrors(py::module_& m) {
  // Made once and kept for the interpreter's life, as every extension keeps its exception types.
  static py::handle error =
      PyErr_NewExceptionWithDoc("bandkey.Error",
                                "A render or a batch failed. The text is what the bandkey command "
                                "would have said; `messages` holds its lines one by one, `written` "
                                "the results written all the same and `failed` what failed "
                                "(file: reason).",
                                PyExc_RuntimeError, nullptr);
  m.attr("Error") = error;
  py::register_exception_translator([](std::exception_ptr thrown) {
    const auto raise = [](const std::string& text, const std::vector<std::string>& lines,
                          const std::vector<std::string>& written,
                          const std::vector<std::pair<std::string, std::string>>& failed) {
      py::gil_scoped_acquire gil;
      py::object raised = py::reinterpret_borrow<py::object>(error)(text);
      raised.attr("messages") = py::cast(lines);
      raised.attr("written") = py::cast(written);
      py::dict reasons;
      // A file listed twice keeps its last reason.
      for (const auto& [file, reason] : failed) reasons[py::str(file)] = reason;
      raised.attr("failed") = reasons;
      PyErr_SetObject(error.ptr(), raised.ptr());
    };
    // An exception that neither handler takes leaves the translator again, and pybind11 passes it
    // to the next one.
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const Failure& failure) {
      raise(failure.what(), failure.lines, failure.written, failure.failed);
    } catch (const engine::CommandError& failed) {
      // What the command's own code throws, as the command would say it.
      std::vector<std::string> lines{failed.Line()};
      lines.insert(lines.end(), failed.more.begin(), failed.more.end());
      raise(Joined(lines), lines, {},
            failed.path.empty()
                ? std::vector<std::pair<std::string, std::string>>{}
                : std::vector<std::pair<std::string, std::string>>{{failed.path, failed.message}});
    }
  });
}

void Warn(const std::vector<std::string>& lines) {
  // A nonzero return means the warning became a Python exception, already set; the lines after it
  // are not issued.
  for (const std::string& line : lines)
    if (PyErr_WarnEx(PyExc_RuntimeWarning, line.c_str(), 1) != 0) throw py::error_already_set();
}

}  // namespace bandkey_python

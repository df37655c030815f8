// The `bandkey` Python extension: Bandkey's key through the real module, by way of hostsim, as
// the bandkey command keys.
#include <pybind11/pybind11.h>

#include "batch.h"
#include "errors.h"
#include "files.h"
#include "key.h"
#include "module_file.h"

namespace py = pybind11;

PYBIND11_MODULE(bandkey, m) {
  m.doc() = R"(Bandkey's key from Python, through the real Bandkey module and the host stand-in
the bandkey command uses.

    keyed, histogram = bandkey.key(pixels, channel="red", black_point=40, white_point=200)
    with bandkey.Effect(channel="luminance", black_softness=20) as effect:
        for frame in frames:
            keyed, histogram = effect.key(frame)
    written = bandkey.render("plate.####.exr", "keyed/", frames="1001-1100", jobs=4)
    counts = bandkey.histogram(["a.png", "b.png"], channel="green")

Failures raise bandkey.Error (a RuntimeError) with the command's message.)";
  // Each docstring begins with its signature as a user writes it, not pybind11's types.
  py::options options;
  options.disable_function_signatures();
  m.attr("__version__") = BANDKEY_VERSION;
  bandkey_python::RegisterErrors(m);
  bandkey_python::AddKey(m);
  bandkey_python::AddBatch(m);
  bandkey_python::AddFiles(m);
  m.def("module_path", &bandkey_python::ModulePath,
        "module_path() -> str\n\nThe module file keyed through: lib/bandkey/plug-ins/Bandkey.so "
        "of the installation the extension is in, else the one beside the extension.");
}

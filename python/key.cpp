#include "key.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "files/key_input.h"
#include "files/keying.h"
#include "hostsim/effect.h"
#include "key_arguments.h"
#include "keyer/render.h"
#include "module_file.h"
#include "pixels.h"

namespace py = pybind11;

namespace bandkey_python {

namespace {

// An effect instance opened as the command's workers open theirs.
std::unique_ptr<hostsim::Effect> OpenedEffect() {
  auto effect = std::make_unique<hostsim::Effect>(LoadedModule());
  try {
    effect->Open();
  } catch (const std::exception& e) {
    throw Failure(e.what());
  }
  return effect;
}

// Closes the effect and says how the module misused the host, as the command fails a batch for.
void Close(hostsim::Effect& effect) {
  effect.Close();
  std::vector<std::string> problems = effect.Problems();
  for (const std::string& leak : effect.Leaks()) problems.push_back(leak);
  if (!problems.empty()) throw Failure("the module misbehaved: " + problems.front());
}

struct Keyed {
  std::array<std::int64_t, keyer::kBins> bins{};
  std::size_t clipped = 0;
};

// What a worker of the command does with a file's pixels: the host's world at the pass, the
// render, the module's alpha back into the samples. Runs without the GIL.
Keyed KeyThrough(hostsim::Effect& effect, engine::FileImage& file, const KeyArguments& key) {
  Keyed keyed;
  const int depth = engine::PassFor(file.sample, key.depth);
  // A call's own run: nothing stops it but the module.
  const engine::Run run;
  hostsim::Image world = engine::ForKey(file, depth, keyed.clipped, run.CodecThreads());
  hostsim::Image output(world.Width(), world.Height(), world.Depth());
  const keyer::RenderResult result =
      engine::RenderOrFail(run, effect, world, output, key.values, "", true);
  effect.ProgressCalls().clear();
  engine::TakeAlpha(file, world, output, run.CodecThreads());
  std::copy(result.histogram->bins.begin(), result.histogram->bins.end(), keyed.bins.begin());
  return keyed;
}

// The pixels checked and the result made with the GIL; the copies and the key without it, with
// `effect` given by `withEffect` (a call's own, or an Effect's under its lock).
template <class WithEffect>
py::tuple KeyPixels(const py::handle& given, bool premultiplied, const KeyArguments& key,
                    WithEffect&& withEffect) {
  const Pixels pixels = CheckPixels(given);
  py::array result = ResultFor(pixels);
  py::array_t<std::int64_t> histogram(keyer::kBins);
  void* const resultData = result.mutable_data();
  std::int64_t* const histogramData = histogram.mutable_data();
  Keyed keyed;
  {
    const py::gil_scoped_release released;
    engine::FileImage file = FileImageOf(pixels, premultiplied);
    keyed = withEffect([&](hostsim::Effect& effect) { return KeyThrough(effect, file, key); });
    KeyedInto(file, resultData);
    std::copy(keyed.bins.begin(), keyed.bins.end(), histogramData);
  }
  if (keyed.clipped > 0) Warn({engine::ClippedWarning(keyed.clipped, "the result")});
  return py::make_tuple(result, histogram);
}

py::tuple Key(const py::handle& pixels, const py::object& channel, const py::object& blackPoint,
              const py::object& whitePoint, const py::object& blackSoftness,
              const py::object& whiteSoftness, const py::object& invert, const py::object& depth,
              const py::object& premultiplied) {
  const KeyArguments key = ReadKeyArguments(channel, blackPoint, whitePoint, blackSoftness,
                                            whiteSoftness, invert, depth);
  const bool premultipliedGiven = Switch(premultiplied, "premultiplied");
  return KeyPixels(pixels, premultipliedGiven, key, [](const auto& work) {
    // One instance for the call, as a host gives each render of a new layer.
    const std::unique_ptr<hostsim::Effect> effect = OpenedEffect();
    Keyed keyed = work(*effect);
    Close(*effect);
    return keyed;
  });
}

// An instance kept between calls with its sequence data, as a host keeps one for a layer.
class Effect {
 public:
  Effect(const KeyArguments& key, bool premultiplied)
      : key_(key), premultiplied_(premultiplied), effect_(OpenedEffect()) {}
  ~Effect() {
    if (effect_) effect_->Close();
  }
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  py::tuple Key(const py::handle& pixels) {
    return KeyPixels(pixels, premultiplied_, key_, [this](const auto& work) {
      // Taken without the GIL, so that a thread waiting here does not stop the one keying.
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!effect_) throw Failure("this Effect is closed");
      return work(*effect_);
    });
  }

  void CloseEffect() {
    std::unique_ptr<hostsim::Effect> effect;
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> lock(mutex_);
      effect = std::move(effect_);
    }
    if (effect) Close(*effect);
  }

  bool Closed() {
    const py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(mutex_);
    return !effect_;
  }

  py::dict Settings() const {
    py::dict settings;
    settings["channel"] = key_.channel;
    settings["black_point"] = key_.values.blackPoint;
    settings["white_point"] = key_.values.whitePoint;
    settings["black_softness"] = key_.values.blackSoftness;
    settings["white_softness"] = key_.values.whiteSoftness;
    settings["invert"] = key_.values.invert != 0;
    settings["depth"] = key_.depth == 0 ? py::object(py::none()) : py::object(py::int_(key_.depth));
    settings["premultiplied"] = premultiplied_;
    return settings;
  }

 private:
  const KeyArguments key_;
  const bool premultiplied_;
  std::mutex mutex_;
  std::unique_ptr<hostsim::Effect> effect_;
};

}  // namespace

void AddKey(py::module_& m) {
  const std::string keyHelp =
      std::string(
          R"(key(pixels, channel="luminance", black_point=0, white_point=255, black_softness=0, white_softness=0, invert=False, depth=None, premultiplied=False) -> (keyed, histogram)

Key NumPy pixels through the Bandkey module, as `bandkey render` keys a file's pixels.

    pixels: an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8, uint16 (0-65535), float16
        or float32 (0-1), of any strides. RGB is read as opaque.
    premultiplied: the colour is stored multiplied by alpha; the result's is multiplied by the
        new alpha.)") +
      kKeyArgumentsHelp + R"(

Returns (keyed, histogram): keyed, a new C-ordered H x W x 4 array of the pixels' dtype, is the
pixels with the module's alpha (added, as the command adds it to an RGB file); only alpha (and
premultiplied colour) changes, and a pixel whose alpha the module left keeps its own samples.
histogram is the module's 256 bins of the channel, int64. uint16 goes to the host's 0-32768
scale and back as the command converts a 16-bit file; floats outside 0-1 are read clipped (a
RuntimeWarning says how many) and kept in the result.

The GIL is released while the module keys, so threads key in parallel, each with an effect
instance of its own. Raises TypeError or ValueError for pixels or values it cannot take, and
bandkey.Error when the module fails.)";
  m.def("key", &Key, py::arg("pixels"), BANDKEY_KEY_ARGUMENTS, py::arg("premultiplied") = false,
        keyHelp.c_str());

  const std::string effectHelp =
      std::string(
          R"(Effect(channel="luminance", black_point=0, white_point=255, black_softness=0, white_softness=0, invert=False, depth=None, premultiplied=False)

One effect instance of the Bandkey module kept open with these values, as a host keeps one for a
layer: its sequence data (the histogram store) lives from call to call. Effect.key(pixels) keys
as bandkey.key does. One Effect used by several threads keys for one at a time; use one each to
key in parallel. close() (or leaving a `with` block) ends the instance and raises bandkey.Error
if the module left anything unreturned to the host.
)") + kKeyArgumentsHelp;
  py::class_<Effect>(m, "Effect", effectHelp.c_str())
      .def(py::init([](const py::object& channel, const py::object& blackPoint,
                       const py::object& whitePoint, const py::object& blackSoftness,
                       const py::object& whiteSoftness, const py::object& invert,
                       const py::object& depth, const py::object& premultiplied) {
             const KeyArguments key = ReadKeyArguments(channel, blackPoint, whitePoint,
                                                       blackSoftness, whiteSoftness, invert, depth);
             return std::make_unique<Effect>(key, Switch(premultiplied, "premultiplied"));
           }),
           BANDKEY_KEY_ARGUMENTS, py::arg("premultiplied") = false)
      .def("key", &Effect::Key, py::arg("pixels"),
           "key(pixels) -> (keyed, histogram)\n\nKeys the pixels with this instance and its "
           "values; as bandkey.key.")
      .def("close", &Effect::CloseEffect,
           "Ends the instance (sequence and global set-down). Raises bandkey.Error if the "
           "module misbehaved; keying afterwards raises bandkey.Error.")
      .def_property_readonly("closed", &Effect::Closed, "Whether close() has ended it.")
      .def_property_readonly("settings", &Effect::Settings,
                             "The values it keys with, by their keywords.")
      .def("__enter__", [](py::object self) { return self; })
      .def(
          "__exit__",
          [](Effect& effect, const py::object&, const py::object&, const py::object&) {
            effect.CloseEffect();
            return false;
          },
          py::arg("type"), py::arg("value"), py::arg("traceback"));
}

}  // namespace bandkey_python

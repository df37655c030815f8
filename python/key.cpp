#include "key.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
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
#include "system/cores.h"
#include "system/cpu_share.h"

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
  // Leaks are read after Close() and go behind the problems. Only the first entry is reported, so
  // a leak is named just when there is no other problem.
  for (const std::string& leak : effect.Leaks()) problems.push_back(leak);
  if (!problems.empty()) throw Failure("the module misbehaved: " + problems.front());
}

// The host's two images of a call, kept for the next call of their size: a new frame's worth of
// memory is cleared and faulted in page by page on one thread, which costs more than keying it.
// Up to kKeptBytes are kept, the most recently used.
class WorldPool {
 public:
  struct Worlds {
    hostsim::Image input, output;
  };

  Worlds Take(int width, int height, int depth) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (it->input.Width() == width && it->input.Height() == height &&
            it->input.Depth() == depth) {
          Worlds worlds = std::move(*it);
          kept_.erase(std::next(it).base());
          return worlds;
        }
      }
    }
    return {hostsim::Image(width, height, depth), hostsim::Image(width, height, depth)};
  }

  void Give(Worlds worlds) {
    std::deque<Worlds> dropped;
    const std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(std::move(worlds));
    std::size_t bytes = 0;
    for (const Worlds& w : kept_) bytes += w.input.Bytes().size() + w.output.Bytes().size();
    while (bytes > kKeptBytes && !kept_.empty()) {
      bytes -= kept_.front().input.Bytes().size() + kept_.front().output.Bytes().size();
      dropped.push_back(std::move(kept_.front()));
      kept_.pop_front();
    }
  }

 private:
  static constexpr std::size_t kKeptBytes = std::size_t{1} << 30;
  std::mutex mutex_;
  std::deque<Worlds> kept_;
};

WorldPool& Pool() {
  // Never destroyed: a thread may still be keying while the process ends.
  static auto* const pool = new WorldPool;
  return *pool;
}

// The CPUs of the process, shared by the calls keying at once.
engine::CpuShare& Cpus() {
  // Never destroyed: a thread may still be keying while the process ends.
  static auto* const share = new engine::CpuShare(static_cast<int>(engine::UsableCpus()));
  return *share;
}

// Holds plain numbers and no Python objects, so it can be made, moved and returned while the GIL
// is released.
struct Keyed {
  std::array<std::int64_t, keyer::kBins> bins{};
  std::size_t clipped = 0;
};

// What a worker of the command does with a file's pixels: the host's world at the pass, the
// render, the module's alpha back into the samples, here read from the array and written into
// the result. Runs without the GIL.
// `passSeconds`, when given, gets how long the module's render took, for the benchmark.
Keyed KeyThrough(hostsim::Effect& effect, const Pixels& pixels, unsigned char* result,
                 const KeyState& state, double* passSeconds) {
  const engine::CpuShare::Call call(Cpus());
  engine::SampleLayout from = pixels.layout;
  from.premultiplied = state.premultiplied;
  const int depth = engine::PassFor(from.sample, state.key.depth);
  WorldPool::Worlds worlds = Pool().Take(from.width, from.height, depth);
  Keyed keyed;
  {
    const engine::CpuShare::Threads threads(Cpus());
    keyed.clipped = engine::IntoWorld(from, pixels.data, worlds.input, threads.Count());
  }
  const auto start = std::chrono::steady_clock::now();
  // A call's own run: nothing stops it but the module.
  const engine::Run run;
  const keyer::RenderResult rendered =
      engine::RenderOrFail(run, effect, worlds.input, worlds.output, state.key.values, "", true);
  if (passSeconds != nullptr)
    *passSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  effect.ProgressCalls().clear();
  {
    const engine::CpuShare::Threads threads(Cpus());
    engine::KeyedInto(from, pixels.data, ResultLayout(from), result, worlds.input, worlds.output,
                      threads.Count());
  }
  std::copy(rendered.histogram->bins.begin(), rendered.histogram->bins.end(), keyed.bins.begin());
  Pool().Give(std::move(worlds));
  return keyed;
}

// The pixels checked and the result made with the GIL; the key without it, with `effect` and
// the values given by `withEffect` (a call's own, or an Effect's under its lock).
template <class WithEffect>
py::tuple KeyPixels(const py::handle& given, WithEffect&& withEffect,
                    double* passSeconds = nullptr) {
  const Pixels pixels = CheckPixels(given);
  py::array result = ResultFor(pixels);
  py::array_t<std::int64_t> histogram(keyer::kBins);
  auto* const resultData = static_cast<unsigned char*>(result.mutable_data());
  std::int64_t* const histogramData = histogram.mutable_data();
  Keyed keyed;
  {
    const py::gil_scoped_release released;
    keyed = withEffect([&](hostsim::Effect& effect, const KeyState& state) {
      return KeyThrough(effect, pixels, resultData, state, passSeconds);
    });
    std::copy(keyed.bins.begin(), keyed.bins.end(), histogramData);
  }
  if (keyed.clipped > 0) Warn({engine::ClippedWarning(keyed.clipped, "the result")});
  return py::make_tuple(result, histogram);
}

const std::vector<std::string> kPixels = {"pixels"};

KeyState ReadState(const std::vector<py::object>& values, std::size_t first) {
  KeyState state;
  for (std::size_t i = 0; i < KeyKeywords().size(); ++i) ReadKeyword(i, values[first + i], state);
  return state;
}

py::tuple KeyCall(const py::args& args, const py::kwargs& kwargs, double* passSeconds) {
  const std::vector<py::object> values = BindArguments("key", kPixels, args, kwargs);
  const KeyState state = ReadState(values, kPixels.size());
  return KeyPixels(
      values[0],
      [&state](const auto& work) {
        // One instance for the call, as a host gives each render of a new layer.
        const std::unique_ptr<hostsim::Effect> effect = OpenedEffect();
        Keyed keyed = work(*effect, state);
        Close(*effect);
        return keyed;
      },
      passSeconds);
}

py::tuple Key(const py::args& args, const py::kwargs& kwargs) {
  return KeyCall(args, kwargs, nullptr);
}

double PassSeconds(const py::args& args, const py::kwargs& kwargs) {
  double seconds = 0;
  KeyCall(args, kwargs, &seconds);
  return seconds;
}

// An instance kept between calls with its sequence data, as a host keeps one for a layer; its
// values may change between calls, as a user changes a layer's.
class Effect {
 public:
  explicit Effect(const KeyState& state) : state_(state), effect_(OpenedEffect()) {}
  ~Effect() {
    if (effect_) effect_->Close();
  }
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  py::tuple Key(const py::handle& pixels) {
    return KeyPixels(pixels, [this](const auto& work) {
      // Taken without the GIL, so that a thread waiting here does not stop the one keying.
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!effect_) throw Failure("this Effect is closed");
      return work(*effect_, state_);
    });
  }

  void CloseEffect() {
    // Moving the pointer out under the lock gives the instance to one caller: a key in progress
    // finishes first, later keys find null, and a second close() does nothing. The local outlives
    // the block, so Close() runs with the mutex already free.
    std::unique_ptr<hostsim::Effect> effect;
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> lock(mutex_);
      effect = std::move(effect_);
    }
    if (effect) Close(*effect);
  }

  bool Closed() {
    // The order of these two matters: destroyed in reverse, the lock goes before the GIL is taken
    // back, so no thread waits for the GIL while holding the mutex.
    const py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(mutex_);
    return !effect_;
  }

  KeyState State() {
    const py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }

  // Checked as the constructor checks it, with the GIL; changed between two calls' keys.
  void Set(std::size_t keyword, const py::handle& value) {
    KeyState given;
    ReadKeyword(keyword, value, given);
    const py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(mutex_);
    CopyKeyword(keyword, given, state_);
  }

  py::dict Settings() {
    const KeyState state = State();
    py::dict settings;
    for (std::size_t i = 0; i < KeyKeywords().size(); ++i)
      settings[KeyKeywords()[i].name.c_str()] = KeywordValue(i, state);
    return settings;
  }

 private:
  std::mutex mutex_;
  KeyState state_;
  std::unique_ptr<hostsim::Effect> effect_;
};

}  // namespace

void AddKey(py::module_& m) {
  const std::string keyHelp =
      TextSignature("key", kPixels, true) +
      R"(Key NumPy pixels through the Bandkey module, as `bandkey render` keys a file's pixels.
Returns (keyed, histogram).

    pixels: an H x W or H x W x 1 (grey), H x W x 2 (grey and alpha), H x W x 3 (RGB) or
        H x W x 4 (RGBA) array of uint8, uint16 (0-65535), float16, float32 or float64 (0-1), of
        any strides. Grey is keyed as R, G and B alike, as the command keys a grey file; without
        alpha a pixel is opaque.)" +
      KeyKeywordsHelp() +
      R"(

keyed, a new C-ordered array of the pixels' dtype, is the pixels with the module's alpha:
H x W x 2 for grey, H x W x 4 for colour (alpha added, as the command adds it to a file without
it); only alpha (and premultiplied colour) changes, and a pixel whose alpha the module left keeps
its own samples. histogram is the module's 256 bins of the channel, int64. uint16 goes to the
host's 0-32768 scale and back as the command converts a 16-bit file; floats outside 0-1 are read
clipped (a RuntimeWarning says how many) and kept in the result.

Every whole number may be any integer NumPy or Python has (not a bool). The GIL is released
while the module keys, so threads key in parallel, each with an effect instance of its own; the
conversions share the CPUs among the calls keying at once. The host's images of the last frames
keyed, and the memory of results that have died, are kept for the next of their size (up to
1 GiB each). Raises TypeError or ValueError for pixels or values it cannot take, and
bandkey.Error when the module fails.)";
  m.def("key", &Key, keyHelp.c_str());
  m.def("_pass_seconds", &PassSeconds,
        (TextSignature("_pass_seconds", kPixels, true) +
         "For benchmarks: keys as key() does and gives the seconds the module's render alone took.")
            .c_str());

  const std::string effectHelp =
      TextSignature("Effect", {}, true) +
      R"(One effect instance of the Bandkey module kept open with these values, as a host keeps one for a
layer: its sequence data (the histogram store) lives from call to call. Effect.key(pixels) keys
as bandkey.key does. Each value is an attribute that may be set between calls, checked as here,
keeping the instance; settings holds them all. One Effect used by several threads keys for one
at a time; use one each to key in parallel. close() (or leaving a `with` block) ends the
instance and raises bandkey.Error if the module left anything unreturned to the host.
)" + KeyKeywordsHelp();
  py::class_<Effect> effect(m, "Effect", effectHelp.c_str());
  effect
      .def(py::init([](const py::args& args, const py::kwargs& kwargs) {
             const std::vector<py::object> values = BindArguments("Effect", {}, args, kwargs);
             return std::make_unique<Effect>(ReadState(values, 0));
           }),
           (TextSignature("__init__", {}, true, true) + "See the class.").c_str())
      .def(
          "key",
          [](Effect& self, const py::args& args, const py::kwargs& kwargs) {
            return self.Key(BindArguments("key", kPixels, args, kwargs, false)[0]);
          },
          (TextSignature("key", kPixels, false, true) +
           "Keys the pixels with this instance and its values, as bandkey.key; returns (keyed, "
           "histogram).")
              .c_str())
      .def("close", &Effect::CloseEffect,
           "close(self, /)\n--\n\nEnds the instance (sequence and global set-down). Raises "
           "bandkey.Error if the module misbehaved; keying afterwards raises bandkey.Error.")
      .def_property_readonly("closed", &Effect::Closed, "Whether close() has ended it.")
      .def_property_readonly("settings", &Effect::Settings,
                             "The values it keys with, by their keywords.")
      .def(
          "__enter__", [](py::object self) { return self; }, "__enter__(self, /)\n--\n\n")
      .def(
          "__exit__",
          [](Effect& self, const py::object&, const py::object&, const py::object&) {
            self.CloseEffect();
            return false;
          },
          py::arg("type"), py::arg("value"), py::arg("traceback"),
          "__exit__(self, type, value, traceback, /)\n--\n\nCloses the instance.");
  for (std::size_t i = 0; i < KeyKeywords().size(); ++i) {
    const Keyword& keyword = KeyKeywords()[i];
    effect.def_property(
        keyword.name.c_str(), [i](Effect& self) { return KeywordValue(i, self.State()); },
        [i](Effect& self, const py::handle& value) { self.Set(i, value); },
        (keyword.help + ".").c_str());
  }
}

}  // namespace bandkey_python

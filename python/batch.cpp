/*
 * Offers the command's batch to Python as two functions, render and histogram. Their arguments are
 * read into the engine's options while the GIL is held; RunBatch then gives the work to a second
 * thread while the calling one watches for signals. When the work is over, Raise turns its end
 * into Python warnings and exceptions, and only a run without failures or an interrupt reaches a
 * return value. The work runs without the GIL, so whatever it needs has to be a plain C++ value
 * before it starts.
 */
#include "batch.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/batch.h"
#include "batch/frames.h"
#include "batch/histogram_output.h"
#include "batch/shard.h"
#include "errors.h"
#include "files/compression.h"
#include "key_arguments.h"
#include "module_file.h"
#include "names.h"
#include "system/messages.h"
#include "system/run.h"

namespace py = pybind11;

namespace bandkey_python {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> InputsOf(const py::handle& inputs) {
  // A single path is looked for first because a str is itself iterable: "a.exr" would otherwise be
  // taken as five paths of one character.
  if (py::isinstance<py::str>(inputs) || py::hasattr(inputs, "__fspath__"))
    return {PathOf(inputs, "inputs")};
  if (!py::isinstance<py::iterable>(inputs))
    throw py::type_error("inputs must be a path or a list of paths, not " + TypeName(inputs));
  std::vector<std::string> paths;
  for (const py::handle item : inputs) paths.push_back(PathOf(item, "inputs"));
  // Tested after the walk, since a generator cannot say beforehand that it is empty.
  if (paths.empty()) throw py::value_error("inputs names no image");
  return paths;
}

// --frames: its text, or the frame numbers themselves (keyed ascending, each once, as the
// command keys a list).
std::optional<std::vector<int>> FramesOf(const py::object& frames) {
  if (frames.is_none()) return std::nullopt;
  try {
    // A text has to be taken here, before the test for an iterable below, which a str would pass
    // too.
    if (py::isinstance<py::str>(frames)) return engine::ParseFrameList(frames.cast<std::string>());
  } catch (const std::invalid_argument& e) {
    throw py::value_error(std::string("frames: ") + e.what());
  }
  if (!py::isinstance<py::iterable>(frames))
    throw py::type_error("frames must be a text such as \"1001-1100x2\" or frame numbers, not " +
                         TypeName(frames));
  // Counted against the command's cap before anything is made of them: range(10**9) would
  // otherwise become gigabytes of text before the command's list refused it.
  const auto tooMany = [] {
    return py::value_error("frames holds more than " + std::to_string(engine::kMostFrames) +
                           " frames");
  };
  if (py::hasattr(frames, "__len__")) {
    const Py_ssize_t length = PyObject_Length(frames.ptr());
    if (length < 0) {
      // Beyond a Py_ssize_t, as range(10**20) is.
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
      // The pending OverflowError is cleared so that the ValueError takes its place; any other
      // error from __len__ has already gone up unchanged.
      PyErr_Clear();
      throw tooMany();
    }
    if (static_cast<std::size_t>(length) > engine::kMostFrames) throw tooMany();
  }
  // The numbers as the command's list, so that one rule orders, bounds and counts them.
  std::string list;
  std::size_t count = 0;
  for (const py::handle frame : frames) {
    // Also for an iterator without a length, which may never end.
    if (++count > engine::kMostFrames) throw tooMany();
    // [5, 1, 5] becomes "5,1,5". Each number is held to the frame limit before it is made into
    // text, so a bad one is reported as a frame and not as a fault in a list the caller never
    // wrote.
    list +=
        (list.empty() ? "" : ",") +
        std::to_string(WholeNumber(frame, "each frame", -engine::kFrameLimit, engine::kFrameLimit));
  }
  if (list.empty()) throw py::value_error("frames names no frame");
  try {
    return engine::ParseFrameList(list);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(std::string("frames: ") + e.what());
  }
}

// --shard: "3/8" or (3, 8).
std::optional<engine::Shard> ShardOf(const py::object& shard) {
  if (shard.is_none()) return std::nullopt;
  std::string text;
  if (py::isinstance<py::str>(shard)) {
    text = shard.cast<std::string>();
  } else if (py::isinstance<py::tuple>(shard) && py::len(shard) == 2) {
    // (3, 8) becomes "3/8", so both forms go through ParseShard. The ranges here bound each number
    // by itself; how the index stands to the count is not looked at in this function.
    const py::tuple pair = shard.cast<py::tuple>();
    text = std::to_string(WholeNumber(pair[0], "shard's index", 1, engine::kMostShards)) + "/" +
           std::to_string(WholeNumber(pair[1], "shard's count", 1, engine::kMostShards));
  } else {
    throw py::type_error("shard must be \"i/n\" or (i, n), not " + TypeName(shard));
  }
  try {
    return engine::ParseShard(text);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(std::string("shard: ") + e.what());
  }
}

engine::TableFormat TableFormatOf(const py::object& format, const char* name) {
  const std::string text = TextOf(format, name);
  // The name is the keyword the caller used, "format" or "histogram_format", so that the message
  // points at the right argument.
  const std::optional<engine::TableFormat> table = engine::TableFormatByName(text);
  if (!table)
    throw py::value_error(std::string(name) + " must be \"csv\" or \"json\", not '" + text + "'");
  return *table;
}

// What both commands take for the inputs and the key.
struct Common {
  engine::BatchOptions batch;
  engine::Globals globals;
};

// Reads Python objects and so needs the GIL. Both functions call it before their batch starts,
// which means a bad argument raises before any image is keyed.
Common CommonOf(const py::handle& inputs, const py::object& frames, const py::object& jobs,
                const py::object& layer, const py::object& part, const py::object& maxPixels,
                const py::object& premultiplied, const KeyArguments& key) {
  Common common;
  engine::BatchOptions& batch = common.batch;
  batch.inputs = InputsOf(inputs);
  batch.frames = FramesOf(frames);
  batch.keys.channel = key.channel;
  batch.keys.points = key.values;
  batch.keys.invert = key.values.invert != 0;
  batch.reading.depth = key.depth;
  // Three cases: None leaves both flags as they were, True sets premultiplied and False sets
  // straight. A given value therefore sets exactly one of the two.
  if (!premultiplied.is_none()) {
    const bool given = Switch(premultiplied, "premultiplied");
    batch.reading.premultiplied = given;
    batch.reading.straight = !given;
  }
  batch.reading.layer = TextOf(layer, "layer");
  batch.reading.part = TextOf(part, "part");
  // The upper bounds here and for max_pixels keep the casts exact: 4096 fits an int, and the other
  // is the largest signed 64-bit value, which an unsigned one holds.
  if (!jobs.is_none()) batch.jobs = static_cast<int>(WholeNumber(jobs, "jobs", 1, 4096));
  if (!maxPixels.is_none())
    batch.maxPixels = static_cast<std::uint64_t>(
        WholeNumber(maxPixels, "max_pixels", 1, 9'223'372'036'854'775'807));
  // The command's lines for each image, its bar and its summary have no place here.
  batch.quiet = true;
  common.globals.modulePath = ModulePath();
  return common;
}

// The engine's warnings as they come, for RuntimeWarnings once the call is over.
class KeptWatch : public engine::BatchWatch {
 public:
  void Warned(const std::string& line) override {
    // The line is only stored, because this can be called while the GIL is released, when no
    // Python warning may be issued. The lock keeps the list whole if lines come from more than one
    // thread.
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it without holding the lock.
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// `work` on a thread of its own, without the GIL, while this one takes the GIL every 50 ms to
// run the interpreter's signal handlers: a KeyboardInterrupt (or whatever a handler raises)
// stops the run between rows, as the command's first interrupt does, and is kept to raise when
// the work has stopped. Where no thread can be started the work runs here, unwatched.
template <class Work>
std::optional<py::error_already_set> RunWatched(engine::Run& run, Work&& work) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failure;
  const auto body = [&] {
    try {
      work();
    } catch (...) {
      // An exception that left a std::thread's function would end the whole process, so it is
      // carried over to the calling thread and thrown again there.
      failure = std::current_exception();
    }
    // The failure is stored before done is set under the lock, so a thread that sees done also
    // sees the failure.
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_all();
  };
  std::optional<py::error_already_set> raised;
  {
    // Lets other Python threads run during the batch. The GIL is back when this block ends, before
    // a failure is thrown on or the caller touches Python objects again.
    const py::gil_scoped_release released;
    std::thread thread;
    try {
      thread = std::thread(body);
    } catch (const std::system_error&) {
      // This sets done before it returns, so the loop below is skipped and there is no thread to
      // join.
      body();
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (!done) {
      ended.wait_for(lock, std::chrono::milliseconds(50));
      // After an exception has been kept, the handlers are not run again: a second one would
      // replace the first. From then on the loop only waits for the work to end.
      if (done || raised) continue;
      // Taking the GIL can last as long as another Python thread holds it. With the lock let go
      // meanwhile, the work can still mark itself done.
      lock.unlock();
      {
        const py::gil_scoped_acquire gil;
        // Python runs its signal handlers only in the main thread, so when the call comes from
        // another thread this gives 0 and the batch runs on.
        if (PyErr_CheckSignals() != 0) {
          // The constructor takes over the pending Python error, so it has to run while the GIL is
          // held.
          raised.emplace();
          // The engine is told of an interrupt whatever the handler raised; which exception it was
          // matters only later, in Raise.
          run.Stop(SIGINT);
        }
      }
      lock.lock();
    }
    lock.unlock();
    // The thread uses the mutex, the condition and the failure in this function's frame, so it
    // must have ended before they go. Destroying a thread not yet joined would also end the
    // process.
    if (thread.joinable()) thread.join();
  }
  // When there are both, the handler's exception is returned and the failure is dropped.
  if (failure && !raised) std::rethrow_exception(failure);
  return raised;
}

// What a batch's end says to Python: its warnings as RuntimeWarnings, then a stop as the
// KeyboardInterrupt that asked for it and failures as bandkey.Error, each with the results
// written, and what failed.
void Raise(const engine::BatchEnd& end, std::vector<std::string> warnings,
           std::optional<py::error_already_set> interrupted) {
  for (const engine::BatchLine& line : end.report.lines) warnings.push_back(line.text);
  Warn(warnings);
  std::vector<std::string> written = engine::WrittenResults(end);
  if (interrupted) {
    // What a handler raised other than a KeyboardInterrupt goes up as it is, without a `written`
    // attribute.
    if (!interrupted->matches(PyExc_KeyboardInterrupt)) throw std::move(*interrupted);
    const std::string text =
        end.report.failures.empty() ? "interrupted" : end.report.failures.back();
    // A new instance is made because the results written are attached to the exception object
    // itself.
    py::object stop = py::reinterpret_borrow<py::object>(PyExc_KeyboardInterrupt)(text);
    stop.attr("written") = py::cast(written);
    // error_already_set picks up whatever Python error is pending, so the instance has to be set
    // as that error before the throw.
    PyErr_SetObject(PyExc_KeyboardInterrupt, stop.ptr());
    throw py::error_already_set();
  }
  if (end.report.failures.empty()) return;
  // The lines for missing frames come before those for failures.
  std::vector<std::string> lines = end.missing;
  lines.insert(lines.end(), end.report.failures.begin(), end.report.failures.end());
  Failure failure(std::move(lines));
  failure.written = std::move(written);
  // Outcome i belongs to job i. The loop ends with the shorter list, so a job without an outcome
  // is passed over.
  for (std::size_t i = 0; i < end.jobs.size() && i < end.outcomes.size(); ++i) {
    const engine::JobOutcome& outcome = end.outcomes[i];
    if (outcome.state != engine::JobState::Failed) continue;
    // An error that names a file of its own is reported under that file; only one without a path
    // falls back to the job's input.
    const std::string& file = outcome.error.path.empty() ? end.jobs[i].input : outcome.error.path;
    failure.failed.emplace_back(end.jobs[i].Shown(file), outcome.error.text);
  }
  // An absent job must carry a frame number, since it is read here without a test.
  for (const engine::Job& job : end.absent)
    failure.failed.emplace_back(
        job.input, "no such file: frame " + std::to_string(*job.frame) + " is missing");
  throw failure;
}

// The batch run in this process, as the command's: what it says of the key first, then the
// work, then `after` (writing the histograms) unless it was stopped.
template <class After>
engine::BatchEnd RunBatch(const Common& common, const engine::BatchRequest& request,
                          After&& after) {
  std::vector<std::string> warnings;
  if (const std::optional<std::string> warning = common.batch.keys.Warning())
    warnings.push_back(*warning);
  engine::Run run;
  KeptWatch watch;
  engine::BatchEnd end;
  std::optional<py::error_already_set> interrupted;
  try {
    // `end` is assigned on the work's thread and read here only after RunWatched has joined it, so
    // it needs no lock.
    interrupted = RunWatched(run, [&] {
      end = engine::RunBatch(run, common.globals, common.batch, request, watch);
      // `after` is part of the watched work: it runs without the GIL, and what it throws reaches
      // the handlers below like an error of the batch itself.
      if (end.stopped == 0) after(run, end);
    });
  } catch (const engine::CommandError& error) {
    // A CommandError can bring further lines, which become messages of their own after its first.
    std::vector<std::string> lines{error.Line()};
    lines.insert(lines.end(), error.more.begin(), error.more.end());
    Warn(watch.Lines());
    Failure failure(std::move(lines));
    if (!error.path.empty()) failure.failed.emplace_back(error.path, error.message);
    throw failure;
  } catch (const std::exception& error) {
    Warn(watch.Lines());
    const engine::AboutFile about = engine::Plainly(error);
    Failure failure(about.Line());
    if (!about.path.empty()) failure.failed.emplace_back(about.path, about.text);
    throw failure;
  }
  for (std::string& line : watch.Lines()) warnings.push_back(std::move(line));
  // Stays outside the try block: the error_already_set it throws for an interrupt is a
  // std::exception and would be caught above and turned into a Failure.
  Raise(end, std::move(warnings), std::move(interrupted));
  return end;
}

py::list Render(const py::handle& inputs, const py::handle& output, const py::object& matte,
                const py::object& preview, const py::object& frames, const py::object& shard,
                const py::object& jobs, const py::object& skipExisting,
                const py::object& compression, const py::object& histogram,
                const py::object& histogramFormat, const py::object& layer, const py::object& part,
                const py::object& maxPixels, const py::object& premultiplied,
                const py::object& channel, const py::object& blackPoint,
                const py::object& whitePoint, const py::object& blackSoftness,
                const py::object& whiteSoftness, const py::object& invert,
                const py::object& depth) {
  // The key is read first, so a wrong key value is reported before the inputs are walked.
  const KeyArguments key = ReadKeyArguments(channel, blackPoint, whitePoint, blackSoftness,
                                            whiteSoftness, invert, depth);
  Common common = CommonOf(inputs, frames, jobs, layer, part, maxPixels, premultiplied, key);
  engine::BatchRequest request;
  request.results.output = PathOf(output, "output");
  if (!matte.is_none()) request.results.matte = PathOf(matte, "matte");
  if (!preview.is_none()) request.results.preview = PathOf(preview, "preview");
  if (!histogram.is_none()) request.results.histogram = PathOf(histogram, "histogram");
  request.shard = ShardOf(shard);
  request.skipExisting = Switch(skipExisting, "skip_existing");
  request.compression = CompressionOf(compression);
  // An empty path stands for no histogram, so counts are asked for only when a file is to receive
  // them.
  request.counts = !request.results.histogram.empty();
  // As render's --histogram-format: by the file's extension unless named.
  const engine::TableFormat table = histogramFormat.is_none()
                                        ? engine::HistogramFormatFor(request.results.histogram, "")
                                        : TableFormatOf(histogramFormat, "histogram_format");
  // The lambda can hold references to this function's locals because RunBatch does not return or
  // throw before the work has ended.
  const engine::BatchEnd end =
      RunBatch(common, request, [&](engine::Run& run, const engine::BatchEnd& ended) {
        if (!request.results.histogram.empty())
          engine::WriteHistograms(run, request.results.histogram, ended, table,
                                  common.batch.keys.channel);
      });
  return py::cast(engine::WrittenResults(end));
}

py::object Histogram(const py::handle& inputs, const py::object& format, const py::object& frames,
                     const py::object& jobs, const py::object& layer, const py::object& part,
                     const py::object& maxPixels, const py::object& premultiplied,
                     const py::object& channel, const py::object& blackPoint,
                     const py::object& whitePoint, const py::object& blackSoftness,
                     const py::object& whiteSoftness, const py::object& invert,
                     const py::object& depth) {
  const KeyArguments key = ReadKeyArguments(channel, blackPoint, whitePoint, blackSoftness,
                                            whiteSoftness, invert, depth);
  Common common = CommonOf(inputs, frames, jobs, layer, part, maxPixels, premultiplied, key);
  std::optional<engine::TableFormat> table;
  // Checked before the batch runs, so a misspelt format costs no rendering.
  if (!format.is_none()) table = TableFormatOf(format, "format");
  engine::BatchRequest request;
  // The request names no result files: the counts come back in the outcomes and are made into text
  // or arrays below.
  request.dataToStandardOutput = true;
  request.reportEach = false;
  request.counts = true;
  request.verb = "counted";
  const engine::BatchEnd end =
      RunBatch(common, request, [](engine::Run&, const engine::BatchEnd&) {});
  // Where HistogramText gives nothing, the caller gets an empty text and not None.
  if (table)
    return py::str(engine::HistogramText(end, *table, common.batch.keys.channel).value_or(""));
  py::list counted;
  for (std::size_t i = 0; i < end.jobs.size() && i < end.outcomes.size(); ++i) {
    const engine::JobOutcome& outcome = end.outcomes[i];
    // An image without counts is left out, so the list can be shorter than the jobs. An entry is
    // to be matched by its file and frame, not by its position.
    if (!outcome.histogram) continue;
    // The counts are copied into an array of their own, because the outcomes go when this function
    // returns while the array stays with the caller.
    py::array_t<std::int64_t> bins(keyer::kBins);
    std::copy(outcome.histogram->bins.begin(), outcome.histogram->bins.end(), bins.mutable_data());
    py::dict image;
    image["file"] = end.jobs[i].input;
    // Both branches are made a py::object because the conditional operator needs one common type.
    image["frame"] =
        end.jobs[i].frame ? py::object(py::int_(*end.jobs[i].frame)) : py::object(py::none());
    image["bins"] = bins;
    counted.append(image);
  }
  return counted;
}

// Starts with a line break and ends without one, as do the pieces it is joined with, so it can
// follow either function's own list of arguments.
const char* const kInputsHelp = R"(
    inputs: a path, or a list of them: image files, folders of them, or frame patterns
        (plate.####.exr, plate.%04d.exr), as bandkey render takes them.
    frames: --frames: "1001-1100", "1001-1100x2", "1,5,10-20x5", or the frame numbers.
    jobs: --jobs, images keyed at once (default: one per CPU this process may use).
    layer, part: --layer and --part, the layer and the image of a file of several keyed.
    max_pixels: --max-pixels, the largest image taken.
    premultiplied: --premultiplied (True) or --straight (False); None: as the files say.)";

// A text signature CPython reads from a docstring: `head` (the name and the arguments before the
// key's), then the key settings and depth with their defaults.
std::string BatchSignature(const std::string& head) {
  std::string text = head;
  // The bound is inclusive, so depth itself is the last keyword written.
  for (std::size_t i = 0; i <= kDepthKeyword; ++i) {
    const Keyword& keyword = KeyKeywords()[i];
    // repr gives the default as Python source, with quotes around a text, which the signature
    // needs to be readable as code.
    text.append(", ").append(keyword.name).append("=").append(py::repr(keyword.byDefault));
  }
  // CPython recognises a signature only when the docstring begins with the function's name and an
  // opening bracket, and the signature ends in exactly these characters.
  return text + ")\n--\n\n";
}

}  // namespace

void AddBatch(py::module_& m) {
  // The names and defaults in this text repeat the py::arg list below by hand. A change to one has
  // to be made in the other, or help() and the call disagree.
  const std::string renderHelp =
      BatchSignature(
          "render(inputs, output, *, matte=None, preview=None, frames=None, shard=None, "
          "jobs=None, skip_existing=False, compression=None, histogram=None, "
          "histogram_format=None, layer=None, part=None, max_pixels=None, premultiplied=None") +
      std::string(
          R"(Run `bandkey render INPUTS -o OUTPUT ...` in this process: the command's batch, with its
options from these keywords. Returns the result files written, in the inputs' order (results
left alone by skip_existing are not among them).

    output: -o, a file, a folder (trailing /, existing, or several inputs) or a frame pattern.
    matte, preview: --matte and --preview, named as output is.
    shard: --shard, "i/n" or (i, n).
    skip_existing: --skip-existing.
    compression: --compression, "fast", "small", "none" or a zlib level 0-9.
    histogram, histogram_format: --histogram FILE and --histogram-format "csv" or "json".)") +
      kInputsHelp + kKeyArgumentsHelp + R"(

Raises bandkey.Error when anything fails (a missing input or frame, a file that cannot be read
or written): its text is what the command would have said, each line in `messages`; the frames
that could be keyed are, `written` lists them and `failed` says what failed ({file: reason}).
Warnings the command says become RuntimeWarnings, whether the call fails or not. The GIL is
released while the batch runs; Ctrl-C stops it between rows, keeps what was finished and raises
KeyboardInterrupt, whose `written` lists the results kept.)";
  // pybind11 pairs these arguments with Render's parameters by position. Nearly all are plain
  // py::object, so two in the wrong order would still compile and swap their values.
  m.def("render", &Render, py::arg("inputs"), py::arg("output"), py::kw_only(),
        py::arg("matte") = py::none(), py::arg("preview") = py::none(),
        py::arg("frames") = py::none(), py::arg("shard") = py::none(), py::arg("jobs") = py::none(),
        py::arg("skip_existing") = false, py::arg("compression") = py::none(),
        py::arg("histogram") = py::none(), py::arg("histogram_format") = py::none(),
        py::arg("layer") = py::none(), py::arg("part") = py::none(),
        py::arg("max_pixels") = py::none(), py::arg("premultiplied") = py::none(),
        BANDKEY_KEY_ARGUMENTS, renderHelp.c_str());

  const std::string histogramHelp =
      BatchSignature(
          "histogram(inputs, *, format=None, frames=None, jobs=None, layer=None, part=None, "
          "max_pixels=None, premultiplied=None") +
      std::string(
          R"(Run `bandkey histogram INPUTS ...` in this process: the 256 bins the module counts of the
channel as it renders each image. Returns, in the inputs' order, one dict for each image:
{"file": its path, "frame": its frame number or None, "bins": int64 array of 256}; with format
"csv" or "json", the text the command prints instead.)") +
      kInputsHelp + kKeyArgumentsHelp + R"(

Raises bandkey.Error as render does.)";
  // The key arguments come last here because they close Histogram's parameter list, as they do
  // Render's.
  m.def("histogram", &Histogram, py::arg("inputs"), py::kw_only(), py::arg("format") = py::none(),
        py::arg("frames") = py::none(), py::arg("jobs") = py::none(), py::arg("layer") = py::none(),
        py::arg("part") = py::none(), py::arg("max_pixels") = py::none(),
        py::arg("premultiplied") = py::none(), BANDKEY_KEY_ARGUMENTS, histogramHelp.c_str());
}

}  // namespace bandkey_python

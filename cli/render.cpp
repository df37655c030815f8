// bandkey render: keys image files through the real module, as a host would. Many inputs (or a
// folder) render in parallel, one effect instance per worker thread.
#include "keyer/render.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "control_options.h"
#include "hostsim/effect.h"
#include "hostsim/module.h"
#include "image_io.h"
#include "keying.h"
#include "quiet_libraries.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// What the host answers a progress report with when the user interrupts: the host's cancel.
constexpr std::int32_t kInterruptedCode = -1;

// Every line but the first is said with the command's name too.
std::string Joined(const std::vector<std::string>& lines) {
  // `lines` must hold at least one line, since front() of an empty vector is undefined. RenderAll
  // calls this only after pushing a line or checking that there is one. Two lines "a" and "b" give
  // "a", a line break, then "bandkey: b".
  std::string text = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) text += "\nbandkey: " + lines[i];
  return text;
}

// The command line parser fills these fields and RenderAll takes a copy, so its changes to
// `inputs`, `output` and `maxPixels` last for that run alone.
struct RenderOptions {
  std::vector<std::string> inputs;
  std::string output;
  std::string matte;
  std::string preview;
  KeyOptions keys;
  int depth = 0;                // 0: 8 for 8-bit files, else 16
  int jobs = 0;                 // 0: one per core
  std::uint64_t maxPixels = 0;  // 0: what fits in memory
  // With both false the reader's own default stands. The parser refuses the two flags together.
  bool premultiplied = false, straight = false;
  bool skipExisting = false;
  std::string format = "png";  // of the standard output
  Compression compression;
};

// An empty `matte` or `preview` means that this result was not asked for.
struct Job {
  std::string input, output, matte, preview;
};

// Lower case with the dot, to match what Lower makes of a file's extension. Only the contents of
// folders are held against this list; a file named on the command line is tried whatever it is
// called.
const std::set<std::string> kImageExtensions = {".png",  ".tif", ".tiff", ".exr", ".jpg",
                                                ".jpeg", ".bmp", ".tga",  ".dpx", ".webp"};

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// the bytes of a non-ASCII name can be where char is signed.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The images named, with folders opened to the image files directly inside them.
std::vector<fs::path> ExpandInputs(const std::vector<std::string>& inputs, bool& anyFolder) {
  std::vector<fs::path> files;
  anyFolder = false;
  for (const std::string& input : inputs) {
    // With an error code is_directory answers false instead of throwing, so a name that does not
    // exist goes on as a file and does not end the planning here.
    std::error_code error;
    if (!fs::is_directory(input, error)) {
      files.emplace_back(input);
      continue;
    }
    // Stays set even when the folder holds a single image, so that its result is still placed in a
    // folder.
    anyFolder = true;
    std::vector<fs::path> inside;
    // If the folder cannot be opened, the iterator starts at its end: the loop does nothing and
    // `error` is reported below. Subfolders are not entered.
    for (const auto& entry : fs::directory_iterator(input, error))
      if (entry.is_regular_file() &&
          kImageExtensions.count(Lower(entry.path().extension().string())))
        inside.push_back(entry.path());
    if (error) throw CommandError{input + ": cannot read the folder (" + error.message() + ")"};
    if (inside.empty()) throw CommandError{input + ": the folder holds no images"};
    // The order of a directory listing is unspecified; sorting makes the order of jobs and of the
    // report the same from run to run.
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
  }
  return files;
}

// In a folder of results each keeps its input's name; formats without alpha become PNG.
fs::path InFolder(const std::string& folder, const fs::path& input, bool png) {
  // in/a.JPG with the folder out gives out/a.png, while in/b.tif keeps its name unless `png` is
  // set. Two inputs can therefore end at one name, which PlanJobs refuses.
  fs::path name = input.filename();
  const std::string extension = Lower(name.extension().string());
  if (png || extension == ".jpg" || extension == ".jpeg") name.replace_extension(".png");
  return fs::path(folder) / name;
}

// One rule for every result path: a trailing /, an existing folder or several inputs mean a
// folder; anything else is a file.
bool MeansFolder(const std::string& path, bool many) {
  std::error_code error;
  return many || path.back() == '/' || fs::is_directory(path, error);
}

// An empty folder is the parent of a bare name such as out.png: the result goes to the current
// folder and there is nothing to make.
void MakeFolder(const fs::path& folder) {
  std::error_code error;
  if (folder.empty() || fs::is_directory(folder, error)) return;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error))
    throw CommandError{folder.string() + ": cannot make the folder for the results"};
}

// Works in two passes: first every result path is chosen and checked, then the folders are made. A
// plan refused for a clash of names so leaves no new folders behind.
std::vector<Job> PlanJobs(const RenderOptions& options) {
  bool anyFolder = false;
  const std::vector<fs::path> inputs = ExpandInputs(options.inputs, anyFolder);
  const bool many = inputs.size() > 1 || anyFolder;
  std::set<std::string> inputNames;
  // weakly_canonical resolves links and .. in the part of a path that exists and accepts a rest
  // that does not. Two spellings of one file thus compare equal, and results not yet written can
  // be compared too.
  for (const fs::path& input : inputs) inputNames.insert(fs::weakly_canonical(input).string());
  std::vector<Job> jobs;
  std::set<std::string> outputs;
  const auto place = [many](const std::string& result, const fs::path& input, bool png) {
    if (result.empty() || result == "-") return result;
    return MeansFolder(result, many) ? InFolder(result, input, png).string() : result;
  };
  for (const fs::path& input : inputs) {
    Job job{input.string(), place(options.output, input, false), place(options.matte, input, true),
            place(options.preview, input, true)};
    // The keyed image, its matte and its preview: none may replace an input or another result.
    for (const std::string* result : {&job.output, &job.matte, &job.preview}) {
      if (result->empty() || *result == "-") continue;
      const std::string name = fs::weakly_canonical(*result).string();
      std::error_code error;
      // The names catch a result that is any of the inputs; equivalent adds the case where this
      // job's own input is the same file under another name, such as a hard link. For a result
      // that does not exist yet it sets `error` and gives false.
      if (inputNames.count(name) != 0 || fs::equivalent(job.input, *result, error))
        throw CommandError{*result + ": would overwrite an input"};
      // insert gives false for a name already taken, as when a.jpg and a.png both become
      // out/a.png, or when --matte names the same file as --output.
      if (!outputs.insert(name).second)
        throw CommandError{*result + ": two results would be written to the same file"};
    }
    jobs.push_back(job);
  }
  // Kept after the loop above, so nothing is made on disk until every job has passed its checks.
  for (const Job& job : jobs)
    for (const std::string* result : {&job.output, &job.matte, &job.preview})
      if (!result->empty() && *result != "-") MakeFolder(fs::path(*result).parent_path());
  return jobs;
}

// A bar on the terminal, fed by the host's progress callback of every worker.
class ProgressBar {
 public:
  // `done_` holds one fraction from 0 to 1 for each job, and the bar shows their mean.
  explicit ProgressBar(std::size_t jobs) : shown_(QuietLibraries::ToTerminal()), done_(jobs, 0.0) {}

  // Workers call this at the same time. The lock covers the fractions, the last percentage and the
  // printing, so that two bars never mix on the line; `shown_` is read outside it because it does
  // not change after construction.
  void Update(std::size_t job, double fraction) {
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    done_[job] = fraction;
    double total = 0;
    for (double d : done_) total += d;
    // With four jobs at 1, 0.5, 0 and 0 the total is 1.5, which gives 37 percent and 14 of the 40
    // marks filled.
    const int percent = static_cast<int>(100 * total / static_cast<double>(done_.size()));
    // Reports come row by row, so the bar is drawn again only when the whole percentage changes.
    // `percent_` starts at -1 so that 0 percent is drawn as well.
    if (percent == percent_) return;
    percent_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\rkeying [%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent);
    std::fflush(stderr);
  }

  // Clears the bar's line if one was drawn. It takes no lock, so it must be called once the
  // workers have been joined, as RenderAll does.
  void Finish() {
    if (shown_ && percent_ >= 0) std::fprintf(stderr, "\r\033[K");
  }

 private:
  bool shown_;
  std::mutex mutex_;
  std::vector<double> done_;
  int percent_ = -1;
};

// What one image gave: its line for the report, and a warning if any.
struct Outcome {
  std::string report, warning;
};

// An empty path counts as existing: a matte or preview that was not asked for must not keep
// --skip-existing from skipping the image.
bool Exists(const std::string& path) {
  std::error_code error;
  return path.empty() || fs::exists(path, error);
}

// Reads, renders, then writes, so a failed or interrupted render leaves no result of this image
// touched. It throws Interrupted on a stop and CommandError when the module fails; the worker in
// RenderAll tells the two apart.
Outcome RenderOne(hostsim::Effect& effect, const Job& job, const RenderOptions& options) {
  // Skips only when all the results asked for are there. If one is missing, the image is rendered
  // and all of them are written again.
  if (options.skipExisting && Exists(job.output) && Exists(job.matte) && Exists(job.preview))
    return {job.output + ": already there, left as it is", ""};
  ReadOptions reading;
  reading.maxPixels = options.maxPixels;
  // Assigned only when one of the flags was given: true for --premultiplied, false for --straight.
  // Without either, ReadImage gets the field as ReadOptions set it up.
  if (options.premultiplied || options.straight) reading.premultiplied = options.premultiplied;
  FileImage file = ReadImage(job.input, reading);
  const int depth = options.depth != 0 ? options.depth : file.sample == Sample::kUint8 ? 8 : 16;
  std::size_t clipped = 0;
  hostsim::Image input = ForKey(file, depth, clipped);
  hostsim::Image output(input.Width(), input.Height(), input.Depth());
  const keyer::RenderResult result = keyer::Render(effect, input, output, options.keys.Values());
  // Asked before the result code: a render stopped through StopAtRow may come back with a code
  // too, and would otherwise be reported as a failure of the module.
  if (StopRequested()) throw Interrupted{};
  if (result.code != 0)
    throw CommandError{job.input + ": the module failed to render it (code " +
                       std::to_string(result.code) + ")" +
                       (effect.ReturnMessage().empty() ? "" : ": " + effect.ReturnMessage())};
  // What is written as the keyed image is `file`, changed here, and not the module's picture; this
  // has to come before WriteImage. The matte and the preview are made from the module's `output`.
  TakeAlpha(file, input, output);
  WriteImage(job.output, file, options.compression);
  if (!job.matte.empty()) WriteMatte(job.matte, output, options.compression);
  if (!job.preview.empty()) WriteOverCheckerboard(job.preview, output, options.compression);
  Outcome outcome;
  outcome.report = job.output + ": " + std::to_string(output.Width()) + " x " +
                   std::to_string(output.Height()) + ", keyed by " + options.keys.channel +
                   " in the " + std::to_string(depth) + "-bit pass" +
                   (file.premultiplied ? ", premultiplied" : "");
  if (clipped > 0)
    outcome.warning = job.input + ": warning: " + std::to_string(clipped) +
                      (clipped == 1 ? " pixel has" : " pixels have") +
                      " values outside 0-1; the key read them clipped, the file keeps them";
  return outcome;
}

// The standard input as a file, for readers that seek.
class StandardInput {
 public:
  // The process id in the name keeps two runs at the same time from sharing the file.
  StandardInput()
      : path_(
            (fs::temp_directory_path() / (".bandkey-input-" + std::to_string(getpid()))).string()) {
    KeepTemporary(path_);
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) throw CommandError{"-: cannot keep the standard input in " + path_};
    char buffer[1 << 16];
    std::size_t n = 0;
    bool ok = true;
    // After a failed write the loop reads on to the end of the input without writing, since `ok`
    // stays false.
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
      ok = ok && std::fwrite(buffer, 1, n, file) == n;
    // fclose stands first so that the file is closed whatever `ok` says, and so that a failure to
    // write the last buffered bytes counts. ferror tells a broken read from the end of the input.
    ok = std::fclose(file) == 0 && ok && !std::ferror(stdin);
    if (!ok) throw CommandError{"-: cannot read the standard input"};
  }
  // The file is removed before the path is given to ForgetTemporary, so the path is not dropped
  // while the file still exists.
  ~StandardInput() {
    std::remove(path_.c_str());
    ForgetTemporary(path_);
  }
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The result written under a temporary name in `--format`, then copied to the standard output.
void CopyToStandardOutput(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw CommandError{"-: cannot write the standard output"};
  char buffer[1 << 16];
  std::size_t n = 0;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    ok = ok && std::fwrite(buffer, 1, n, stdout) == n;
  std::fclose(file);
  // The flush belongs to the check: bytes may still sit in the buffer of stdout after fwrite has
  // accepted them.
  if (!ok || std::fflush(stdout) != 0) throw CommandError{"-: cannot write the standard output"};
}

// Runs in four steps: "-" is turned into temporary files, the jobs are planned, the workers take
// them from a shared counter, and the outcomes are reported in the order of the jobs once all
// workers have ended. Any failure is thrown as one CommandError with all its lines.
void RenderAll(const Globals& globals, RenderOptions options) {
  const InterruptWatch interrupts;
  options.keys.Warn();
  // Held here so that the temporary file lasts until the function ends, past the workers that read
  // it and the messages that are rewritten with its path.
  std::unique_ptr<StandardInput> standardInput;
  const bool toStandardOutput = options.output == "-";
  // Both refusals come before the StandardInput is made, so a wrong command line fails without
  // first waiting for the input to end.
  if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 0) {
    if (options.inputs.size() != 1)
      throw CommandError{"-: the standard input is one image; name no other inputs with it"};
    if (!toStandardOutput && MeansFolder(options.output, false))
      throw CommandError{options.output + ": name a file (or -) for the standard input's result"};
    standardInput = std::make_unique<StandardInput>();
    options.inputs = {standardInput->Path()};
  }
  std::string standardOutput;
  if (toStandardOutput) {
    bool anyFolder = false;
    // Expanded here only to count; PlanJobs does it again for the real list. A folder is refused
    // even if it holds a single image.
    if (ExpandInputs(options.inputs, anyFolder).size() != 1 || anyFolder)
      throw CommandError{"-: the standard output takes one image; name a folder for several"};
    standardOutput = (fs::temp_directory_path() /
                      (".bandkey-output-" + std::to_string(getpid()) + "." + options.format))
                         .string();
    options.output = standardOutput;
    KeepTemporary(standardOutput);
  }
  // Planned after `output` has been replaced and before the module is loaded, so a bad path is
  // reported first.
  const std::vector<Job> jobs = PlanJobs(options);
  const std::unique_ptr<hostsim::Module> module = globals.LoadModule();
  // hardware_concurrency may give 0 when the number is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Never more workers than images: on 8 cores, 3 images get 3 workers and 20 get 8, or 2 with
  // --jobs 2. `jobs` is not empty here, because an input is required and an empty folder is
  // refused.
  const std::size_t workers =
      std::min<std::size_t>(jobs.size(), options.jobs > 0 ? options.jobs : cores);
  // Needs the number of workers, which share the memory, and must be set before they start, since
  // they read `options` by reference.
  if (options.maxPixels == 0) options.maxPixels = DefaultMaxPixels(workers);
  BalanceCodecThreads(workers);

  ProgressBar bar(jobs.size());
  // Each next++ gives a different index, so no image is taken twice.
  std::atomic<std::size_t> next{0};
  std::vector<Outcome> outcomes(jobs.size());
  std::vector<std::string> errors(jobs.size());
  // Each slot of these vectors is written only by the worker that took its index, so they need no
  // lock. This is char and not bool because vector<bool> packs neighbours into one byte, where
  // writes from two threads would race.
  std::vector<char> finished(jobs.size(), 0);
  std::mutex misbehaviourMutex;
  std::vector<std::string> misbehaviour;
  // Captures the locals by reference, so every thread must be joined before they go out of scope.
  const auto work = [&] {
    // One instance per worker: hostsim finds it through this thread's binding.
    hostsim::Effect effect(*module);
    // Tells the callback below, which is set once per worker, which image the rows belong to.
    std::size_t current = 0;
    effect.onProgress = [&](std::int32_t row, std::int32_t height) {
      bar.Update(current, height > 0 ? (row + 1.0) / height : 1.0);
      // The host's answer to this report stops the render; asked on this thread, before it.
      if (StopRequested()) effect.StopAtRow(row, kInterruptedCode);
    };
    try {
      effect.Open();
    } catch (const std::exception& e) {
      // An instance that cannot open takes all the images still left and gives each the reason, so
      // none is missing from the report. The return skips Close and the checks after it.
      for (std::size_t i; (i = next++) < jobs.size();) errors[i] = jobs[i].input + ": " + e.what();
      return;
    }
    // The stop is asked before next++, so no further image is taken after an interrupt.
    for (std::size_t i; !StopRequested() && (i = next++) < jobs.size();) {
      current = i;
      try {
        outcomes[i] = RenderOne(effect, jobs[i], options);
        // Set only after RenderOne has returned. An interrupted image ends with neither this nor
        // an error, and the report passes over it.
        finished[i] = 1;
      } catch (const Interrupted&) {
        // Leaves the loop but not the worker: the instance is still closed and checked for misuse.
        break;
      } catch (const CommandError& e) {
        errors[i] = e.message;
      } catch (const std::exception& e) {
        errors[i] = jobs[i].input + ": " + e.what();
      }
      // Reached after a failure as well, so that a failed image does not hold the bar below 100
      // percent.
      bar.Update(i, 1.0);
      effect.ProgressCalls().clear();
    }
    // Closed before the problems and leaks are gathered, so that they take in what closing does.
    // Only the first of them is reported for each worker.
    effect.Close();
    // Misuse of the host's services fails the command, whichever image it came with.
    std::vector<std::string> problems = effect.Problems();
    for (const std::string& leak : effect.Leaks()) problems.push_back(leak);
    if (!problems.empty()) {
      const std::lock_guard<std::mutex> lock(misbehaviourMutex);
      misbehaviour.push_back("the module misbehaved: " + problems.front());
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is a worker too: 4 workers make 3 new threads.
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  // From here on the outcomes, errors and misbehaviour are read without a lock, which only holds
  // because every worker has ended.
  for (auto& t : threads) t.join();
  bar.Finish();

  // The standard input is "-" to the user, not the file that holds it.
  if (standardInput)
    for (std::string& error : errors)
      for (std::size_t at; (at = error.find(standardInput->Path())) != std::string::npos;)
        error.replace(at, standardInput->Path().size(), "-");
  // With the image on the standard output, the report goes to the standard error.
  std::FILE* report = toStandardOutput ? stderr : stdout;
  std::vector<std::string> failures = misbehaviour;
  std::size_t failed = 0, done = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!errors[i].empty()) {
      failures.push_back(errors[i]);
      ++failed;
      continue;
    }
    // Neither failed nor finished: the image was interrupted or never begun.
    if (!finished[i]) continue;
    ++done;
    if (!toStandardOutput) std::fprintf(report, "%s\n", outcomes[i].report.c_str());
    if (!outcomes[i].warning.empty())
      std::fprintf(stderr, "bandkey: %s\n", outcomes[i].warning.c_str());
  }
  // Comes before the other failures so that the exit code tells of the signal: SIGINT, which is 2,
  // gives 130. Errors gathered before the interrupt are still listed.
  if (const int signal = interrupts.Signal()) {
    failures.push_back("interrupted: " + std::to_string(done) + " of " +
                       std::to_string(jobs.size()) + (jobs.size() == 1 ? " image" : " images") +
                       " finished and kept");
    std::remove(standardOutput.c_str());
    throw CommandError{Joined(failures), 128 + signal};
  }
  if (jobs.size() > 1 && failed > 0)
    failures.push_back(std::to_string(failed) + " of " + std::to_string(jobs.size()) +
                       " images failed");
  // The standard output gets the image only past this point, so a failed run writes none of it
  // there.
  if (!failures.empty()) throw CommandError{Joined(failures)};
  if (toStandardOutput) {
    CopyToStandardOutput(standardOutput);
    std::remove(standardOutput.c_str());
    ForgetTemporary(standardOutput);
  }
}

}  // namespace

// The callback runs during parsing, after this function has returned. The lambda shares ownership
// of the options so that the fields bound below stay alive; `globals` is held by reference and
// must outlive the parsing.
void AddRenderCommand(CLI::App& app, Globals& globals) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command = app.add_subcommand(
      "render",
      "Key images through the module. Only alpha changes: colour comes back as the file had it, "
      "bit for bit (premultiplied files: multiplied by the new alpha instead of the old).");
  command->footer(kKeyHelp);
  command
      ->add_option("inputs", options->inputs,
                   "Image files or folders of them; - reads one "
                   "image from the standard input")
      ->required();
  command
      ->add_option("-o,--output", options->output,
                   "Where the keyed image goes. A trailing /, an existing folder or several "
                   "inputs mean a folder (made with its parents), each result named as its "
                   "input; else a file (its folder is made). Existing files are overwritten "
                   "unless --skip-existing. - writes the standard output")
      ->required();
  command->add_option("--matte", options->matte,
                      "Also write the matte (the new alpha) here; a file or a folder, as -o");
  command->add_option("--preview", options->preview,
                      "Also write the keyed image over a checkerboard here, for looking at");
  options->keys.AddTo(*command);
  command
      ->add_option("--depth", options->depth,
                   "Key in this pass (8 or 16) instead of the input's: 8 for 8-bit files, "
                   "16 for the rest; the file keeps its own depth")
      ->check(CLI::IsMember({8, 16}));
  command->add_option("-j,--jobs", options->jobs, "Images keyed at once (default: the cores)")
      ->check(WholeNumber(1, 4096));
  command
      ->add_option("--max-pixels", options->maxPixels,
                   "Refuse images larger than this (default: what fits in half of this "
                   "machine's memory for the images keyed at once)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // Any number of 19 digits fits in 64 unsigned bits, whose largest value has 20. Signs,
            // spaces and fractions are refused as non-digits.
            const bool digits = !text.empty() && text.size() <= 19 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            return digits ? "" : text + " is not a whole number of pixels";
          },
          "PIXELS"));
  auto* premultiplied = command->add_flag(
      "--premultiplied", options->premultiplied,
      "Treat the inputs' colour as premultiplied by alpha, whatever the files say (by default "
      "their metadata decides: EXR is premultiplied, PNG straight)");
  command
      ->add_flag("--straight", options->straight,
                 "Treat the inputs' colour as straight (not premultiplied), whatever the files say")
      ->excludes(premultiplied);
  command->add_flag("--skip-existing", options->skipExisting,
                    "Leave results that are already there alone, for reruns");
  command
      ->add_option("--format", options->format,
                   "The file type written to the standard output, by its extension")
      ->capture_default_str();
  AddCompressionOption(*command, options->compression);
  command->callback([options, &globals] { RenderAll(globals, *options); });
}

}  // namespace cli

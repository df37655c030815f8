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

namespace cli {

namespace {

namespace fs = std::filesystem;

struct RenderOptions {
  std::vector<std::string> inputs;
  std::string output;
  std::string matte;
  std::string preview;
  KeyOptions keys;
  int depth = 0;  // 0: the input's
  int jobs = 0;   // 0: one per core
};

struct Job {
  std::string input, output, matte, preview;
};

const std::set<std::string> kImageExtensions = {".png",  ".tif", ".tiff", ".exr", ".jpg",
                                                ".jpeg", ".bmp", ".tga",  ".dpx", ".webp"};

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
    std::error_code error;
    if (!fs::is_directory(input, error)) {
      files.emplace_back(input);
      continue;
    }
    anyFolder = true;
    std::vector<fs::path> inside;
    for (const auto& entry : fs::directory_iterator(input, error))
      if (entry.is_regular_file() &&
          kImageExtensions.count(Lower(entry.path().extension().string())))
        inside.push_back(entry.path());
    if (error) throw CommandError{input + ": cannot read the folder (" + error.message() + ")"};
    if (inside.empty()) throw CommandError{input + ": the folder holds no images"};
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
  }
  return files;
}

// In a folder of results each keeps its input's name; formats without alpha become PNG.
fs::path InFolder(const std::string& folder, const fs::path& input, bool png) {
  fs::path name = input.filename();
  const std::string extension = Lower(name.extension().string());
  if (png || extension == ".jpg" || extension == ".jpeg") name.replace_extension(".png");
  return fs::path(folder) / name;
}

std::vector<Job> PlanJobs(const RenderOptions& options) {
  bool anyFolder = false;
  const std::vector<fs::path> inputs = ExpandInputs(options.inputs, anyFolder);
  const bool many = inputs.size() > 1 || anyFolder || fs::is_directory(options.output);
  std::set<std::string> inputNames;
  for (const fs::path& input : inputs) inputNames.insert(fs::weakly_canonical(input).string());
  std::vector<Job> jobs;
  std::set<std::string> outputs;
  for (const fs::path& input : inputs) {
    Job job{input.string(), options.output, options.matte, options.preview};
    if (many) {
      job.output = InFolder(options.output, input, false).string();
      if (!options.matte.empty()) job.matte = InFolder(options.matte, input, true).string();
      if (!options.preview.empty()) job.preview = InFolder(options.preview, input, true).string();
    }
    // The keyed image, its matte and its preview: none may replace an input or another result.
    for (const std::string* result : {&job.output, &job.matte, &job.preview}) {
      if (result->empty()) continue;
      const std::string name = fs::weakly_canonical(*result).string();
      std::error_code error;
      if (inputNames.count(name) != 0 || fs::equivalent(job.input, *result, error))
        throw CommandError{*result + ": would overwrite an input"};
      if (!outputs.insert(name).second)
        throw CommandError{*result + ": two results would be written to the same file"};
    }
    jobs.push_back(job);
  }
  if (many) {
    for (const std::string& folder : {options.output, options.matte, options.preview}) {
      std::error_code error;
      if (!folder.empty() && !fs::is_directory(folder) && !fs::create_directories(folder, error))
        throw CommandError{folder + ": cannot make the folder for the results"};
    }
  }
  return jobs;
}

// 8-bit and 16-bit values on their scales, rounded to nearest.
hostsim::Image AtDepth(const hostsim::Image& image, int depth) {
  if (depth == 0 || depth == image.Depth()) return image;
  hostsim::Image converted(image.Width(), image.Height(), depth);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      for (int c = 0; c < 4; ++c) {
        const std::uint32_t v = image.At(x, y, c);
        converted.Set(x, y, c, depth == 16 ? hostsim::EightToHost16(v) : hostsim::Host16ToEight(v));
      }
  return converted;
}

// A bar on the terminal, fed by the host's progress callback of every worker.
class ProgressBar {
 public:
  explicit ProgressBar(std::size_t jobs) : shown_(isatty(fileno(stderr)) == 1), done_(jobs, 0.0) {}

  void Update(std::size_t job, double fraction) {
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    done_[job] = fraction;
    double total = 0;
    for (double d : done_) total += d;
    const int percent = static_cast<int>(100 * total / static_cast<double>(done_.size()));
    if (percent == percent_) return;
    percent_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\rkeying [%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent);
    std::fflush(stderr);
  }

  void Finish() {
    if (shown_ && percent_ >= 0) std::fprintf(stderr, "\r\033[K");
  }

 private:
  bool shown_;
  std::mutex mutex_;
  std::vector<double> done_;
  int percent_ = -1;
};

std::string RenderOne(hostsim::Effect& effect, const Job& job, const RenderOptions& options) {
  LoadedImage loaded = ReadImage(job.input);
  hostsim::Image input = AtDepth(loaded.image, options.depth);
  hostsim::Image output(input.Width(), input.Height(), input.Depth());
  const keyer::RenderResult result = keyer::Render(effect, input, output, options.keys.Values());
  if (result.code != 0)
    throw CommandError{job.input + ": the module failed to render it (code " +
                       std::to_string(result.code) + ")" +
                       (effect.ReturnMessage().empty() ? "" : ": " + effect.ReturnMessage())};
  WriteImage(job.output, output, loaded.format);
  if (!job.matte.empty()) WriteMatte(job.matte, output);
  if (!job.preview.empty()) WriteOverCheckerboard(job.preview, output);
  return job.output + ": " + std::to_string(output.Width()) + " x " +
         std::to_string(output.Height()) + ", " + std::to_string(output.Depth()) +
         "-bit, keyed by " + options.keys.channel;
}

void RenderAll(const Globals& globals, const RenderOptions& options) {
  const std::vector<Job> jobs = PlanJobs(options);
  const hostsim::Module module(globals.ModulePath());
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers =
      std::min<std::size_t>(jobs.size(), options.jobs > 0 ? options.jobs : cores);

  ProgressBar bar(jobs.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::string> reports(jobs.size()), errors(jobs.size());
  std::mutex misbehaviourMutex;
  std::vector<std::string> misbehaviour;
  const auto work = [&] {
    // One instance per worker: hostsim finds it through this thread's binding.
    hostsim::Effect effect(module);
    std::size_t current = 0;
    effect.onProgress = [&](std::int32_t row, std::int32_t height) {
      bar.Update(current, height > 0 ? (row + 1.0) / height : 1.0);
    };
    try {
      effect.Open();
    } catch (const std::exception& e) {
      for (std::size_t i; (i = next++) < jobs.size();) errors[i] = jobs[i].input + ": " + e.what();
      return;
    }
    for (std::size_t i; (i = next++) < jobs.size();) {
      current = i;
      try {
        reports[i] = RenderOne(effect, jobs[i], options);
      } catch (const CommandError& e) {
        errors[i] = e.message;
      } catch (const std::exception& e) {
        errors[i] = jobs[i].input + ": " + e.what();
      }
      bar.Update(i, 1.0);
      effect.ProgressCalls().clear();
    }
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
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  bar.Finish();

  std::vector<std::string> failures = misbehaviour;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!errors[i].empty()) {
      failures.push_back(errors[i]);
      ++failed;
    } else if (!reports[i].empty()) {
      std::printf("%s\n", reports[i].c_str());
    }
  }
  if (jobs.size() > 1 && failed > 0)
    failures.push_back(std::to_string(failed) + " of " + std::to_string(jobs.size()) +
                       " images failed");
  if (!failures.empty()) {
    std::string message = failures.front();
    for (std::size_t i = 1; i < failures.size(); ++i) message += "\n" + failures[i];
    throw CommandError{message};
  }
}

}  // namespace

void AddRenderCommand(CLI::App& app, Globals& globals) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command = app.add_subcommand(
      "render",
      "Key images through the module: 8-bit files by the 8-bit pass, deeper ones by the "
      "16-bit pass, each written back at its depth");
  command->add_option("inputs", options->inputs, "Image files or folders of them")->required();
  command
      ->add_option("-o,--output", options->output,
                   "The keyed image; a folder for several inputs or a folder input")
      ->required();
  command->add_option("--matte", options->matte, "Also write the matte (the new alpha) here");
  command->add_option("--preview", options->preview,
                      "Also write the keyed image over a checkerboard here, for looking at");
  options->keys.AddTo(*command);
  command->add_option("--depth", options->depth, "Key at this depth instead of the input's")
      ->check(CLI::IsMember({8, 16}));
  command->add_option("-j,--jobs", options->jobs, "Images keyed at once (default: the cores)")
      ->check(CLI::Range(1, 4096));
  command->callback([options, &globals] { RenderAll(globals, *options); });
}

}  // namespace cli

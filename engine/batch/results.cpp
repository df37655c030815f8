/*
 * Decides where each input's results go and refuses a bad plan before anything is written.
 * PlaceResults makes one Placement for each kind of result, asks it for every input's path and
 * builds the jobs. Paths that stand for files pass two checks sharing state across the whole
 * batch: the format must be lossless, and the resolved name must be neither an input's nor already
 * claimed. MakeFolders is a separate step on the finished jobs, so a refused plan leaves no
 * folders behind.
 */
#include "batch/results.h"

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "batch/frames.h"
#include "files/image_io.h"
#include "system/messages.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// Why a result named as one image file (keyed.png) cannot take the inputs, which are several:
// a folder made under that name would be taken for an image, and the results put in it lost.
std::string NamesOneFile(const std::string& path, const InputList& inputs) {
  const fs::path name(path);
  // For out/keyed.png, bare is out/keyed, and the message offers out/keyed/ or out/keyed.####.png.
  const std::string bare = (name.parent_path() / name.stem()).string();
  // A folder or a pattern can count as several inputs while holding a single image, so the kind of
  // input is named then instead of a count.
  const std::string inputsAre =
      inputs.items.size() > 1 ? "the inputs are " + std::to_string(inputs.items.size()) + " images"
      : inputs.patterns.empty() ? "the input is a folder"
                                : "the input is a frame pattern";
  return "names one file, but " + inputsAre + "; name a folder (" + bare +
         "/) or a frame pattern (" + bare + ".####" + name.extension().string() + ")";
}

// How one kind of result is named for each input.
class Placement {
 public:
  Placement(const std::string& path, const InputList& inputs, bool png) : path_(path), png_(png) {
    // With neither a pattern nor a folder set, For hands these paths back unchanged.
    if (path.empty() || path == "-") return;
    try {
      pattern_ = engine::FindPattern(path);
    } catch (const std::invalid_argument& e) {
      throw CommandError{e.what()};
    }
    // A pattern wins over a folder. MeansFolder needs a path that is not empty, which the return
    // above ensures.
    folder_ = !pattern_ && MeansFolder(path, inputs.many);
    // A folder only because the inputs are several, under an image's name: a usage mistake.
    if (folder_ && !MeansFolder(path, false) && IsImageName(path))
      throw CommandError{NamesOneFile(path, inputs), kUsageExit, {}, path};
  }

  std::string For(const Input& input) const {
    if (pattern_) {
      if (!input.frame)
        throw CommandError{path_ + ": " + input.path +
                           " has no frame number for it; name the inputs by a frame pattern "
                           "(such as plate.####.exr)"};
      return pattern_->Name(*input.frame);
    }
    return folder_ ? InFolder(path_, input.path, png_).string() : path_;
  }

 private:
  std::string path_;
  bool png_;
  std::optional<engine::FramePattern> pattern_;
  bool folder_ = false;
};

// Whether the path is a file to be made. PlaceResults relies on it before calling back() on the
// histogram's path.
bool Written(const std::string& path) {
  return !path.empty() && path != "-";
}

// The name with its links and dots resolved, as far as it is there.
std::string Resolved(const std::string& path) {
  std::error_code error;
  // Links in the part that exists are followed, so an input reached through a symbolic link is
  // compared by its target's name.
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error) throw CommandError{PlainReason(error), 1, {}, path};
  return resolved.string();
}

}  // namespace

// The input's own folder is dropped: a/x.exr and b/x.exr both become out/x.exr, and PlaceResults
// then refuses the second.
fs::path InFolder(const std::string& folder, const fs::path& input, bool png) {
  fs::path name = input.filename();
  const std::string extension = LowerExtension(name.string());
  if (png || extension == ".jpg" || extension == ".jpeg") name.replace_extension(".png");
  return fs::path(folder) / name;
}

void MakeFolder(const fs::path& folder) {
  std::error_code error;
  // The folder is empty when a result is a bare file name, which goes into the current folder.
  if (folder.empty() || fs::is_directory(folder, error)) return;
  fs::create_directories(folder, error);
  // A set error ends the test early, so is_directory cannot replace the reason that the message
  // quotes.
  if (error || !fs::is_directory(folder, error))
    throw CommandError{folder.string() + ": cannot make the folder for the results" +
                       (error ? " (" + error.message() + ")" : "")};
}

// Unless many is set, the path must not be empty, since back() is undefined on an empty string. A
// path that is not there is no folder, not an error.
bool MeansFolder(const std::string& path, bool many) {
  std::error_code error;
  return many || path.back() == '/' || fs::is_directory(path, error);
}

std::vector<Job> PlaceResults(const InputList& inputs, const ResultPaths& paths) {
  std::set<std::string> inputNames;
  // All inputs are gathered first, so the first job's result cannot replace the last job's input.
  for (const Input& input : inputs.items) inputNames.insert(Resolved(input.path));
  std::set<std::string> outputs;
  // Refused before any work: a format that would change the result. Asked once an extension.
  std::map<std::string, std::string> problems;
  const auto lossless = [&](const std::string& result) {
    const std::string extension = LowerExtension(result);
    auto found = problems.find(extension);
    if (found == problems.end())
      found = problems.emplace(extension, ResultFormatProblem(result)).first;
    if (!found->second.empty()) throw CommandError{result + ": " + found->second};
  };
  // None may replace an input or another result.
  const auto claim = [&](const std::string& result, const std::string& input) {
    const std::string name = Resolved(result);
    std::error_code error;
    // The names miss a hard link, one file under two names; equivalent finds it for the job's own
    // input. Its error is ignored, as a result not there yet is no input.
    if (inputNames.count(name) != 0 || (!input.empty() && fs::equivalent(input, result, error)))
      throw CommandError{result + ": would overwrite an input"};
    if (!outputs.insert(name).second)
      throw CommandError{result + ": two results would be written to the same file"};
  };
  if (Written(paths.histogram)) {
    std::error_code error;
    if (paths.histogram.back() == '/' || fs::is_directory(paths.histogram, error))
      throw CommandError{paths.histogram + ": name a file for the histograms"};
    // Claimed before the images' results, so an image's result of the same name is refused. The
    // empty input skips the equivalence test.
    claim(paths.histogram, "");
  }
  const Placement output(paths.output, inputs, false), matte(paths.matte, inputs, false),
      preview(paths.preview, inputs, true);
  std::vector<Job> jobs;
  jobs.reserve(inputs.items.size());
  for (const Input& input : inputs.items) {
    Job job{input.path,         output.For(input), matte.For(input),
            preview.For(input), input.frame,       input.pattern};
    for (const std::string* result : {&job.output, &job.matte, &job.preview})
      if (Written(*result)) {
        lossless(*result);
        claim(*result, job.input);
      }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void MakeFolders(const std::vector<Job>& jobs, const std::string& histogram) {
  if (Written(histogram)) MakeFolder(fs::path(histogram).parent_path());
  // A thousand frames going into one folder ask for it once.
  std::set<fs::path> made;
  for (const Job& job : jobs)
    for (const std::string* result : {&job.output, &job.matte, &job.preview})
      if (Written(*result) && made.insert(fs::path(*result).parent_path()).second)
        MakeFolder(fs::path(*result).parent_path());
}

}  // namespace engine

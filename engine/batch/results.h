// Where a batch's results go. One rule for every result path: a trailing /, an existing folder
// or several inputs mean a folder in which each result keeps its input's name; a frame pattern
// (keyed.####.png) names each frame's result by its number; anything else is a file. An image
// file's name (keyed.png) for several inputs is refused, not made a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/inputs.h"

namespace engine {

struct Job {
  std::string input, output, matte, preview;  // empty: not written; "-": the standard output
  std::optional<int> frame;
  int pattern = -1;  // of the inputs' patterns, for naming missing frames
  // The input's and the output's names as the user knows them, where those are not their
  // paths: "-" for the files that hold the standard streams.
  std::string inputName{}, outputName{};

  // How the user knows `path`, one of the job's files, or any other path.
  const std::string& Shown(const std::string& path) const {
    if (!inputName.empty() && path == input) return inputName;
    if (!outputName.empty() && path == output) return outputName;
    return path;
  }
};

struct ResultPaths {
  std::string output, matte, preview;
  std::string histogram;  // one file for the whole batch
};

// The jobs of the inputs, with their results placed. Throws CommandError when a result would
// replace an input or another result, names frames for inputs that have none, or names one
// image file for several inputs (a usage mistake).
std::vector<Job> PlaceResults(const InputList& inputs, const ResultPaths& paths);

// Whether a result path means a folder.
bool MeansFolder(const std::string& path, bool many);

// An input's result in a folder keeps the input's name; formats without alpha (or any, with
// `png`) become PNG.
std::filesystem::path InFolder(const std::string& folder, const std::filesystem::path& input,
                               bool png);

// The folder made with its parents; throws CommandError when it cannot be.
void MakeFolder(const std::filesystem::path& folder);

// The folders the jobs' results go into, made with their parents.
void MakeFolders(const std::vector<Job>& jobs, const std::string& histogram);

}  // namespace engine

/*
 * Turns the names given to a batch into one flat list of image paths. ListInputs looks each name
 * up on disk, in the order given: a folder is opened by AddFolder, a name not on disk may be a
 * pattern whose frames come from the caller or from FramesOnDisk, and the rest go in unchanged.
 * Both folder readers go through EachEntry, which returns the listing's error for them to judge.
 */
#include "batch/inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "batch/frames.h"
#include "system/messages.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

const std::set<std::string> kImageExtensions = {".png",  ".tif", ".tiff", ".exr", ".jpg",
                                                ".jpeg", ".bmp", ".tga",  ".dpx", ".webp"};

// Each entry of the folder, and how the listing ended: a range-for's step, and an entry's own
// look at its file, would throw where the system fails them.
template <class Visit>
std::error_code EachEntry(const std::string& folder, Visit visit) {
  // A failed open or step sets this and ends the loop, so `visit` may already have seen part of
  // the folder.
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    // Kept apart from `error`: an entry whose type cannot be read is passed over and the listing
    // goes on.
    std::error_code ignored;
    if (entry->is_regular_file(ignored)) visit(entry->path());
  }
  return error;
}

void AddFolder(const std::string& folder, InputList& list) {
  std::vector<fs::path> inside;
  const std::error_code error = EachEntry(folder, [&](const fs::path& file) {
    if (IsImageName(file.string())) inside.push_back(file);
  });
  if (error) throw CommandError{folder + ": cannot read the folder (" + error.message() + ")"};
  if (inside.empty()) throw CommandError{folder + ": the folder holds no images"};
  // A directory iterator promises no order; without the sort, the order of the jobs could change
  // from one machine to another.
  std::sort(inside.begin(), inside.end());
  for (const fs::path& path : inside) list.items.push_back({path.string(), std::nullopt, -1});
}

// The frames of the pattern that are files in its folder.
std::vector<int> FramesOnDisk(const std::string& text, const engine::FramePattern& pattern) {
  // An empty path cannot be opened as a folder, so a pattern without one looks in the current
  // folder.
  const std::string folder = pattern.folder.empty() ? "." : pattern.folder;
  std::vector<int> frames;
  const std::error_code error = EachEntry(folder, [&](const fs::path& file) {
    if (const std::optional<int> frame = pattern.FrameOf(file.filename().string()))
      frames.push_back(*frame);
  });
  if (frames.empty())
    throw CommandError{text + ": no file on disk is a frame of it" +
                       (error ? " (" + error.message() + ")" : "") +
                       "; --frames names the frames to key"};
  std::sort(frames.begin(), frames.end());
  return frames;
}

}  // namespace

std::string LowerExtension(const std::string& name) {
  std::string extension = fs::path(name).extension().string();
  // std::tolower is undefined for a negative char, so each byte goes in as unsigned:
  // "plate.1001.EXR" gives ".exr".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool IsImageName(const std::string& name) {
  return kImageExtensions.count(LowerExtension(name)) != 0;
}

InputList ListInputs(const std::vector<std::string>& inputs,
                     const std::optional<std::vector<int>>& frames) {
  InputList list;
  bool anyFolder = false;
  for (const std::string& input : inputs) {
    std::error_code error;
    const fs::file_status status = fs::status(input, error);
    // A name the system cannot look up (too long, behind a folder it may not enter) is neither
    // a file nor a pattern's frames.
    if (error && status.type() != fs::file_type::not_found)
      throw CommandError{PlainReason(error), 1, {}, input};
    if (fs::is_directory(status)) {
      anyFolder = true;
      AddFolder(input, list);
      continue;
    }
    std::optional<engine::FramePattern> pattern;
    if (!fs::exists(status)) {
      try {
        pattern = engine::FindPattern(input);
      } catch (const std::invalid_argument& e) {
        throw CommandError{e.what()};
      }
    }
    // Either an existing file or a missing name without a frame token; the missing one is not
    // refused here.
    if (!pattern) {
      list.items.push_back({input, std::nullopt, -1});
      continue;
    }
    const int index = static_cast<int>(list.patterns.size());
    list.patterns.push_back(input);
    // Frames given by the caller go to each pattern alike and are not looked for on disk here;
    // PlanBatch sets the absent ones aside.
    for (const int frame : frames ? *frames : FramesOnDisk(input, *pattern))
      list.items.push_back({pattern->Name(frame), frame, index});
  }
  if (frames && list.patterns.empty())
    throw CommandError{"--frames: no input is a frame pattern (such as plate.####.exr)"};
  list.many = list.items.size() > 1 || anyFolder || !list.patterns.empty();
  return list;
}

}  // namespace engine

// What a batch's inputs name: image files, folders of them, and frame patterns
// (plate.####.exr) whose frames are the ones asked for or, without a list, those on disk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace engine {

struct Input {
  std::string path;
  std::optional<int> frame;  // a frame of a pattern
  int pattern = -1;          // which of InputList::patterns it is a frame of
};

struct InputList {
  std::vector<Input> items;
  std::vector<std::string> patterns;  // the patterns as the user wrote them
  bool many = false;  // several images, a folder or a pattern: results go into folders
};

// Folders are opened to the image files directly inside them, sorted by name. A name that is
// not on disk and holds a frame token is a pattern: its frames are `frames` when given, else
// those of its files on disk, in ascending order. An existing file is that file, whatever its
// name holds. Throws CommandError for an unreadable or empty folder, a pattern with no file on
// disk, a malformed pattern, and `frames` without a pattern to take them.
InputList ListInputs(const std::vector<std::string>& inputs,
                     const std::optional<std::vector<int>>& frames);

// Whether the name's extension is an image file type that a folder's listing takes.
bool IsImageName(const std::string& name);

// The extension in lower case, with its dot.
std::string LowerExtension(const std::string& name);

}  // namespace engine

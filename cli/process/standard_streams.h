// The standard input and output as image files: readers seek and writers go by a file's name,
// so each is kept in a file of a private folder of this process's (mode 0700, its name
// unpredictable), which nobody else can name, replace or read.
#pragma once

#include <cstdint>
#include <string>

#include "system/run.h"

namespace cli {

// A folder of this process's own in TMPDIR, removed with what it holds when this ends, and by
// its run's forced end; held as in use while it exists, so that another run that finds it
// after this process has been killed removes it (and removes no live one).
class PrivateFolder {
 public:
  explicit PrivateFolder(engine::Run& run);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  engine::Run& run_;
  std::string path_;
  int held_ = -1;  // the folder, open and locked
};

// The most bytes the standard input may hold for an image of at most `maxPixels` pixels: room
// for many channels of floats, and for headers and metadata.
std::uint64_t StandardInputBound(std::uint64_t maxPixels);

// The standard input read whole into a private file, removed when this ends. Throws
// CommandError past `bound` bytes, before keeping more of them, and when it holds none.
class StandardInput {
 public:
  StandardInput(engine::Run& run, std::uint64_t bound, std::uint64_t maxPixels);
  const std::string& Path() const { return path_; }

 private:
  PrivateFolder folder_;
  std::string path_;
};

// A private file for a result in the file type of `extension`, copied to the standard output
// by Deliver; removed when this ends. A terminal on the standard output is refused (a usage
// mistake), before anything is read.
class StandardOutput {
 public:
  StandardOutput(engine::Run& run, const std::string& extension);
  const std::string& Path() const { return path_; }
  // Every byte, or a CommandError with the system's reason ("Broken pipe").
  void Deliver() const;

 private:
  PrivateFolder folder_;
  std::string path_;
};

// What the standard output still buffers, delivered, or a CommandError.
void FlushStandardOutput();

// Text to the standard output, all of it or a CommandError.
void WriteToStandardOutput(const std::string& text);

}  // namespace cli

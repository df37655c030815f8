// The standard input and output as image files: readers seek and writers go by a file's name,
// so each is kept in a temporary file of this process's.
#pragma once

#include <string>

namespace cli {

// The standard input read whole into a temporary file, removed when this ends.
class StandardInput {
 public:
  StandardInput();
  ~StandardInput();
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A temporary file for a result in the file type of `extension`, copied to the standard output
// by Deliver; removed when this ends.
class StandardOutput {
 public:
  explicit StandardOutput(const std::string& extension);
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  const std::string& Path() const { return path_; }
  void Deliver() const;

 private:
  std::string path_;
};

// Text to the standard output, all of it or a CommandError.
void WriteToStandardOutput(const std::string& text);

}  // namespace cli

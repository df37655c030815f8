/*
 * Carries images between the standard streams and temporary files, for code that needs a file's
 * name. The input is copied whole on construction; a result is written to the file first and
 * copied out by Deliver afterwards. Each object removes its file when it ends, so the path is good
 * only while the object lives.
 */
#include "standard_streams.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "commands.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

std::string TemporaryPath(const std::string& name) {
  return (fs::temp_directory_path() / (name + std::to_string(getpid()))).string();
}

// Every byte of `from` to `to`; false when one was not read or not written.
bool Copy(std::FILE* from, std::FILE* to) {
  char buffer[1 << 16];
  std::size_t n = 0;
  bool ok = true;
  // After a failed write it reads on without writing, and the answer stays false.
  while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
    ok = ok && std::fwrite(buffer, 1, n, to) == n;
  return ok && !std::ferror(from);
}

const char* const kCannotWrite = "-: cannot write the standard output";

}  // namespace

StandardInput::StandardInput() : path_(TemporaryPath(".bandkey-input-")) {
  KeepTemporary(path_);
  std::FILE* file = std::fopen(path_.c_str(), "wb");
  if (file == nullptr) {
    // A constructor that throws gets no destructor call, so each failure here undoes its own
    // steps.
    ForgetTemporary(path_);
    throw CommandError{"-: cannot keep the standard input in " + path_};
  }
  const bool copied = Copy(stdin, file);
  // fclose comes first so that the file is closed even after a failed copy.
  if (!(std::fclose(file) == 0 && copied)) {
    std::remove(path_.c_str());
    ForgetTemporary(path_);
    throw CommandError{"-: cannot read the standard input"};
  }
}

StandardInput::~StandardInput() {
  std::remove(path_.c_str());
  ForgetTemporary(path_);
}

StandardOutput::StandardOutput(const std::string& extension)
    : path_(TemporaryPath(".bandkey-output-") + "." + extension) {
  KeepTemporary(path_);
}

StandardOutput::~StandardOutput() {
  std::remove(path_.c_str());
  ForgetTemporary(path_);
}

void StandardOutput::Deliver() const {
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (file == nullptr) throw CommandError{kCannotWrite};
  const bool copied = Copy(file, stdout);
  std::fclose(file);
  if (!copied || std::fflush(stdout) != 0) throw CommandError{kCannotWrite};
}

void WriteToStandardOutput(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    throw CommandError{kCannotWrite};
}

}  // namespace cli

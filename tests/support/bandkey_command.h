// Running the bandkey command as a user does, in a folder of its own for each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bandkey_test {

struct Outcome {
  int exitCode;
  std::string text;  // stdout and stderr together, unless the arguments redirect them
};

inline std::string LeakOptions() {
  return "suppressions=" BANDKEY_SOURCE_DIR
         "/tests/support/lsan-suppressions.txt:"
         "print_suppressions=0";
}

// OpenImageIO keeps an error string it never frees when a file fails to open; the command's
// own leaks still fail the test.
inline std::string CommandPrefix() {
  return "LSAN_OPTIONS=" + LeakOptions() + " " BANDKEY_BINARY_DIR "/bandkey ";
}

// A shell command line; its standard output comes back.
inline Outcome RunShell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "cannot run " + command};
  std::string text;
  std::array<char, 512> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) text += buffer.data();
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

inline Outcome RunBandkey(const std::string& arguments, const std::string& redirect = "2>&1") {
  return RunShell(CommandPrefix() + arguments + " " + redirect);
}

// A file's bytes, or none where it cannot be read.
inline std::string Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The lines of `text`, each ended by a newline.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

inline std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// A fresh folder per test, removed after it.
class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->name()) + "-" + std::to_string(::getpid());
    std::replace(name.begin(), name.end(), '/', '-');
    dir = std::filesystem::temp_directory_path() / ("bandkey-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string At(const std::string& name) const { return (dir / name).string(); }
  // The names in the folder (or one inside it), hidden ones too, sorted.
  std::vector<std::string> Files(const std::string& inside = "") const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / inside))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir;
};

}  // namespace bandkey_test

// Result files: written whole or not at all, and read back whole.
#pragma once

#include <stdexcept>
#include <string>

namespace wincheck {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes under a temporary name, then renames, so no half-written file is left behind.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace wincheck

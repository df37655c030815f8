// Result files read back whole; they are written whole by keyer::WriteWhole.
#pragma once

#include <string>

namespace wincheck {

// Throws keyer::FileError naming the file.
std::string ReadFile(const std::string& path);

}  // namespace wincheck

/*
 * Reads a whole file into a string in binary mode, so line endings and zero bytes arrive
 * unchanged.
 */
#include "files.h"

#include <fstream>
#include <iterator>

#include "keyer/files.h"

namespace wincheck {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw keyer::FileError(path, "cannot open the file");
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace wincheck

#include "files.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace wincheck {

void WriteFile(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !file.flush()) {
      std::remove(temporary.c_str());
      throw FileError(path + ": cannot write the file");
    }
  }
  // Windows does not rename over an existing file.
  std::remove(path.c_str());
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
    throw FileError(path + ": cannot rename " + temporary + " to it");
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw FileError(path + ": cannot open the file");
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace wincheck

#include "keyer/files.h"

#include <filesystem>
#include <fstream>

namespace keyer {

namespace fs = std::filesystem;

void WriteWhole(const std::string& path, const std::function<void(const std::string&)>& write) {
  const fs::path target(path);
  // Said plainly, rather than as a failure to make the temporary file.
  if (std::error_code error;
      !target.parent_path().empty() && !fs::is_directory(target.parent_path(), error))
    throw FileError(path + ": the folder " + target.parent_path().string() + " does not exist");
  // Hidden beside the target, with its extension.
  std::string name = ".";
  name += target.stem().string();
  name += ".partial";
  name += target.extension().string();
  const fs::path temporary = target.parent_path() / name;
  std::error_code ignored;
  try {
    write(temporary.string());
  } catch (...) {
    fs::remove(temporary, ignored);
    throw;
  }
#if defined(_WIN32)
  // Windows renames onto no existing file.
  fs::remove(target, ignored);
#endif
  std::error_code error;
  fs::rename(temporary, target, error);
  if (error) {
    fs::remove(temporary, ignored);
    throw FileError(path + ": cannot put the file in place (" + error.message() + ")");
  }
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  WriteWhole(path, [&](const std::string& temporary) {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !file.flush())
      throw FileError(path + ": cannot write the file");
  });
}

}  // namespace keyer

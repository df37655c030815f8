#include "keyer/files.h"

#include <filesystem>
#include <fstream>

namespace keyer {

namespace fs = std::filesystem;

namespace {

void CopyInto(const fs::path& temporary, const fs::path& target, const std::string& path) {
  std::error_code ignored;
  bool copied = false;
  {
    std::ifstream from(temporary, std::ios::binary);
    std::ofstream to(target, std::ios::binary);
    copied = from && to;
    // Inserting an empty buffer counts as a failure, so an empty file copies nothing.
    if (copied && fs::file_size(temporary, ignored) > 0)
      copied = static_cast<bool>(to << from.rdbuf());
    copied = copied && to.flush();
  }
  fs::remove(temporary, ignored);
  if (!copied) throw FileError(path + ": cannot write into it");
}

}  // namespace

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
  // A pipe or a device (a FIFO, /dev/stdout, /dev/null) takes the bytes; renaming over it would
  // put a plain file in its place.
  if (const fs::file_status status = fs::status(target, ignored);
      fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
    CopyInto(temporary, target, path);
    return;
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

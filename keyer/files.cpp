#include "keyer/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace keyer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBytes = std::size_t{1} << 16;

#if defined(_WIN32)
// The C runtime's descriptors: the checker writes plain files, one thread at a time.
int OpenNew(const std::string& path) {
  return _open(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
}
int OpenDevice(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}
bool IsRegular(int descriptor) {
  struct _stat64 status;
  return _fstat64(descriptor, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}
long long ReadSome(int descriptor, void* data, std::size_t size, std::int64_t offset) {
  if (_lseeki64(descriptor, offset, SEEK_SET) < 0) return -1;
  return _read(descriptor, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
long long WriteSome(int descriptor, const void* data, std::size_t size, std::int64_t offset) {
  if (offset >= 0 && _lseeki64(descriptor, offset, SEEK_SET) < 0) return -1;
  return _write(descriptor, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int Sync(int descriptor) {
  return _commit(descriptor) == 0 ? 0 : errno;
}
int Close(int descriptor) {
  return _close(descriptor) == 0 ? 0 : errno;
}
#else
int OpenNew(const std::string& path) {
  // The mode a new file gets: the umask (and a folder's default ACL) apply.
  return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}
int OpenDevice(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}
bool IsRegular(int descriptor) {
  struct stat status;
  return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}
long long ReadSome(int descriptor, void* data, std::size_t size, std::int64_t offset) {
  return pread(descriptor, data, size, static_cast<off_t>(offset));
}
// A negative offset writes where the descriptor is: pipes and terminals have no offsets.
long long WriteSome(int descriptor, const void* data, std::size_t size, std::int64_t offset) {
  return offset < 0 ? write(descriptor, data, size)
                    : pwrite(descriptor, data, size, static_cast<off_t>(offset));
}
int Sync(int descriptor) {
  return fsync(descriptor) == 0 ? 0 : errno;
}
int Close(int descriptor) {
  // Linux has closed the descriptor even when close reports a failure; no retry.
  return close(descriptor) == 0 || errno == EINTR ? 0 : errno;
}
#endif

// What is at `path`, a link followed, takes bytes as they come and is not to be replaced.
bool IsDevice(const fs::path& path) {
  std::error_code ignored;
  const fs::file_status status = fs::status(path, ignored);
  return fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

// Six letters nobody can guess, so that no other run, and no one planting a file, takes them
// first but by chance; a name taken is tried again.
std::string RandomName() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string name = ".bandkey-";
  for (int i = 0; i < 6; ++i) name += kLetters[pick(device)];
  return name;
}

[[noreturn]] void Fail(const std::string& path, const std::string& what, int error) {
  throw FileError(path, what + " (" + Reason(error) + ")");
}

// The temporary while it is ours: closed and removed on every way out but the rename.
class Made {
 public:
  Made(const fs::path& folder, const std::string& target, const TemporaryWatch& watch)
      : watch_(watch) {
    constexpr int kAttempts = 64;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      int error = 0;
      const auto create = [&]() -> std::string {
        const std::string path = (folder / RandomName()).string();
        file_.descriptor = OpenNew(path);
        error = errno;
        return file_.descriptor >= 0 ? path : std::string();
      };
      file_.path = watch_.make ? watch_.make(create) : create();
      if (file_.descriptor >= 0) return;
      if (error != EEXIST) Fail(target, "cannot write the file", error);
    }
    Fail(target, "cannot write the file", EEXIST);
  }
  ~Made() {
    if (file_.descriptor >= 0) Close(file_.descriptor);
    if (file_.path.empty()) return;
    std::error_code ignored;
    fs::remove(file_.path, ignored);
    Gone();
  }
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;

  const Temporary& File() const { return file_; }
  // 0, or the errno of the close.
  int CloseFile() {
    const int error = Close(file_.descriptor);
    file_.descriptor = -1;
    return error;
  }
  // Renamed into place: no longer a temporary.
  void Placed() {
    Gone();
    file_.path.clear();
  }

 private:
  void Gone() {
    if (watch_.gone) watch_.gone(file_.path);
  }
  Temporary file_;
  const TemporaryWatch& watch_;
};

// Every byte of the temporary into the open device.
int CopyInto(int from, int to) {
  std::vector<char> buffer(kCopyBytes);
  for (std::int64_t offset = 0;;) {
    const long long n = ReadSome(from, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (const int error = WriteAt(to, buffer.data(), static_cast<std::size_t>(n), -1)) return error;
    offset += n;
  }
}

// False when what is at `path` turned out to be a plain file after all.
bool IntoDevice(const std::string& path, Made& made) {
  const int device = OpenDevice(path);
  if (device < 0) Fail(path, "cannot write into it", errno);
  if (IsRegular(device)) {
    Close(device);
    return false;
  }
  const int copied = CopyInto(made.File().descriptor, device);
  const int closed = Close(device);
  if (copied != 0 || closed != 0) Fail(path, "cannot write into it", copied != 0 ? copied : closed);
  return true;
}

}  // namespace

std::string Reason(int error) {
  // Thread-safe, unlike strerror, and the same words.
  return std::error_code(error, std::generic_category()).message();
}

int WriteAt(int descriptor, const void* data, std::size_t size, std::int64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const long long n = WriteSome(descriptor, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // No progress and no reason: said as the system says an input/output failure.
    if (n == 0) return EIO;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
  return 0;
}

void WriteWhole(const std::string& path, const std::function<void(const Temporary&)>& write,
                const TemporaryWatch& watch) {
  const fs::path target(path);
  // Said plainly, rather than as a failure to make the temporary file.
  if (std::error_code error;
      !target.parent_path().empty() && !fs::is_directory(target.parent_path(), error))
    throw FileError(path, "the folder " + target.parent_path().string() + " does not exist");
  // A pipe or a device is never replaced, so its temporary need not be beside it (nor can be,
  // in /dev).
  const bool device = IsDevice(target);
  std::error_code noTemporaryFolder;
  const fs::path folder =
      device ? fs::temp_directory_path(noTemporaryFolder) : target.parent_path();
  Made made(folder, path, watch);
  write(made.File());
  if (device && IntoDevice(path, made)) return;
  if (const int error = Sync(made.File().descriptor)) Fail(path, "cannot write the file", error);
  if (const int error = made.CloseFile()) Fail(path, "cannot write the file", error);
#if defined(_WIN32)
  // Windows renames onto no existing file.
  std::error_code ignored;
  fs::remove(target, ignored);
#endif
  // Onto a link the rename replaces the link: what it pointed to is not written.
  std::error_code error;
  fs::rename(made.File().path, target, error);
  if (error) throw FileError(path, "cannot put the file in place (" + error.message() + ")");
  made.Placed();
}

void WriteWhole(const std::string& path, const std::string& bytes, const TemporaryWatch& watch) {
  WriteWhole(
      path,
      [&](const Temporary& file) {
        if (const int error = WriteAt(file.descriptor, bytes.data(), bytes.size(), 0))
          Fail(path, "cannot write the file", error);
      },
      watch);
}

}  // namespace keyer

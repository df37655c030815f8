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
#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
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
// No lock to keep past the close.
int LockCopy(int) {
  return -1;
}
bool StillAt(int, const std::string&) {
  return true;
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
// A copy shares the lock, so that the file is held from its making until it is renamed or
// removed, after the close that reports the last failure.
int LockCopy(int descriptor) {
  return fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}
// Whether `path` still names the file open at `descriptor`.
bool StillAt(int descriptor, const std::string& path) {
  struct stat held, named;
  return fstat(descriptor, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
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
    if (watch_.entering) watch_.entering(folder.string());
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
      if (file_.descriptor >= 0) {
        if (HoldAsLive(file_.descriptor, file_.path)) {
          lock_ = LockCopy(file_.descriptor);
          return;
        }
        // Taken by another run's cleaner between the making and the lock (a clock far
        // ahead of this one's): removed, by the cleaner or here while it is still at its name,
        // and another made.
        const bool there = StillAt(file_.descriptor, file_.path);
        Close(file_.descriptor);
        file_.descriptor = -1;
        if (there) {
          Remove();
        } else {
          Gone();
          file_.path.clear();
        }
        continue;
      }
      if (error != EEXIST) Fail(target, "cannot write the file", error);
    }
    Fail(target, "cannot write the file", EEXIST);
  }
  ~Made() {
    if (file_.descriptor >= 0) Close(file_.descriptor);
    Remove();
    if (lock_ >= 0) Close(lock_);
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
  void Remove() {
    if (file_.path.empty()) return;
    std::error_code ignored;
    fs::remove(file_.path, ignored);
    Gone();
    file_.path.clear();
  }
  void Gone() {
    if (watch_.gone) watch_.gone(file_.path);
  }
  Temporary file_;
  int lock_ = -1;  // a copy of the descriptor, holding its lock after it is closed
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

#if !defined(_WIN32)
// Long past the last write of a run that is writing, and a stopped run's for minutes; what a
// file system without shared locks leaves to tell a live run's temporary from a stale one.
constexpr std::time_t kStaleAfter = 10 * 60;

constexpr char kTemporaryPrefix[] = ".bandkey-";

// `prefix` and six letters or digits, as RandomName and mkdtemp make them, and nothing else.
bool IsMadeName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

bool Same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Untouched(const struct stat& status) {
  return status.st_mtim.tv_sec <= std::time(nullptr) - kStaleAfter;
}

// The names in the folder open at `folder`, read through a descriptor of their own.
std::vector<std::string> NamesIn(int folder) {
  std::vector<std::string> names;
  const int reading = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (reading < 0) return names;
  DIR* listing = fdopendir(reading);
  if (listing == nullptr) {
    close(reading);
    return names;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

// What is at `name` in `folder`, not through a link.
bool Look(int folder, const std::string& name, struct stat& status) {
  return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// The file or folder at `name`, open and locked, when it is this user's, stale, and still at
// its name once locked; else -1.
int TakeStale(int folder, const std::string& name, bool isFolder) {
  struct stat seen;
  if (!Look(folder, name, seen) || seen.st_uid != geteuid() || !Untouched(seen)) return -1;
  if (isFolder ? !S_ISDIR(seen.st_mode) || (seen.st_mode & 07777) != 0700 : !S_ISREG(seen.st_mode))
    return -1;
  // A file is opened for writing, as NFS wants for an exclusive lock (not truncated, and not
  // waiting for a reader should a FIFO have taken its place meanwhile).
  const int flags = isFolder ? O_RDONLY | O_DIRECTORY : O_WRONLY | O_NONBLOCK | O_NOCTTY;
  const int taken = openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (taken < 0) return -1;
  struct stat opened, still;
  if (fstat(taken, &opened) != 0 || !Same(seen, opened) || flock(taken, LOCK_EX | LOCK_NB) != 0 ||
      // Untouched while its lock was being taken, and not made again under its name.
      fstat(taken, &opened) != 0 || !Untouched(opened) || !Look(folder, name, still) ||
      !Same(opened, still)) {
    close(taken);
    return -1;
  }
  return taken;
}

int OpenFolder(const std::string& folder) {
  return open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether the stale folder open at `taken` held only what one of ours holds, now removed.
bool EmptiedStaleFolder(int taken, const std::function<bool(const std::string&)>& holds) {
  const std::vector<std::string> names = NamesIn(taken);
  for (const std::string& name : names) {
    struct stat status;
    if (!(holds(name) || IsMadeName(name, kTemporaryPrefix)) || !Look(taken, name, status) ||
        S_ISDIR(status.st_mode) || status.st_uid != geteuid() || !Untouched(status))
      return false;
  }
  for (const std::string& name : names)
    if (unlinkat(taken, name.c_str(), 0) != 0 && errno != ENOENT) return false;
  return true;
}
#endif

}  // namespace

#if defined(_WIN32)
bool HoldAsLive(int, const std::string&) {
  return true;
}

std::size_t RemoveStaleTemporaries(const std::string&) {
  return 0;
}

std::size_t RemoveStaleFolders(const std::string&, const std::string&,
                               const std::function<bool(const std::string&)>&) {
  return 0;
}
#else
bool HoldAsLive(int descriptor, const std::string& path) {
  // Shared: a folder opened for reading takes no other lock over NFS. Where there are no locks
  // (a file system without them) no cleaner can take one either, and the file stays.
  if (flock(descriptor, LOCK_SH | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR))
    return false;
  return StillAt(descriptor, path);
}

namespace {

// Each stale one of `prefix` in `folder` (folders of ours, or files) taken and given to
// `remove`, which says whether it went.
std::size_t RemoveStale(
    const std::string& folder, const std::string& prefix, bool folders,
    const std::function<bool(int parent, const std::string& name, int taken)>& remove) {
  const int parent = OpenFolder(folder);
  if (parent < 0) return 0;
  std::size_t removed = 0;
  for (const std::string& name : NamesIn(parent)) {
    if (!IsMadeName(name, prefix)) continue;
    const int taken = TakeStale(parent, name, folders);
    if (taken < 0) continue;
    if (remove(parent, name, taken)) ++removed;
    close(taken);
  }
  close(parent);
  return removed;
}

}  // namespace

std::size_t RemoveStaleTemporaries(const std::string& folder) {
  return RemoveStale(folder, kTemporaryPrefix, false, [](int parent, const std::string& name, int) {
    return unlinkat(parent, name.c_str(), 0) == 0;
  });
}

std::size_t RemoveStaleFolders(const std::string& folder, const std::string& prefix,
                               const std::function<bool(const std::string&)>& holds) {
  return RemoveStale(folder, prefix, true, [&](int parent, const std::string& name, int taken) {
    return EmptiedStaleFolder(taken, holds) && unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
  });
}
#endif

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

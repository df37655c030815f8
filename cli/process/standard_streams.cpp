/*
 * Carries data through the standard streams by way of private files: StandardInput copies the
 * input into a file that can be opened by path, and StandardOutput gives a path whose file Deliver
 * copies out once it has been written. Each holds a PrivateFolder, made before the file and
 * removed with it. Failures end in a CommandError whose text begins with "-:". Writes that go
 * straight to the descriptor come after a flush of stdout, so that they keep their order with what
 * stdio still held.
 */
#include "process/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "keyer/files.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

namespace fs = std::filesystem;

// All of it, or the error.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno, so EIO stands for it; 0 would read as success.
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// What a read gave: the bytes, 0 at the end, or -1 with errno.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

using keyer::Reason;

std::string CannotWrite(int error) {
  return "-: cannot write the standard output" + (error != 0 ? " (" + Reason(error) + ")" : "");
}

// A file of a private folder's, made by this call and by nobody else.
int CreateIn(const std::string& path) {
  // O_EXCL makes this fail when the name is already there, even as a link.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

constexpr std::size_t kChunk = 1 << 16;

constexpr char kInputName[] = "standard-input", kOutputName[] = "standard-output.";

// What a private folder holds.
bool HeldInPrivateFolder(const std::string& name) {
  // Searching from position 0 only tests the start: "standard-output.png" passes,
  // "my-standard-output.png" does not.
  return name == kInputName || name.rfind(kOutputName, 0) == 0;
}

}  // namespace

PrivateFolder::PrivateFolder(Run& run) : run_(run) {
  std::string base;
  try {
    base = fs::temp_directory_path().string();
  } catch (const fs::filesystem_error& e) {
    throw CommandError{"-: no folder for temporary files (" + e.code().message() +
                       "); set TMPDIR to one"};
  }
  static std::once_flag swept;
  // Runs once in the process, before its first folder is made, however many follow.
  std::call_once(swept, [&] { keyer::RemoveStaleFolders(base, "bandkey-", HeldInPrivateFolder); });
  constexpr int kAttempts = 8;
  // Still EEXIST after a folder that opened but could not be held, which is what sends the loop
  // round again; another error ends it.
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = (fs::path(base) / "bandkey-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so each attempt needs a fresh, writable,
    // null-terminated copy.
    std::vector<char> writable(name.begin(), name.end());
    writable.push_back('\0');
    // Made with mode 0700 under a name nobody could know before.
    path_ = run_.KeepTemporaryFolder([&]() -> std::string {
      if (mkdtemp(writable.data()) != nullptr) return writable.data();
      error = errno;
      return "";
    });
    if (path_.empty()) break;
    held_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held_ < 0) error = errno;
    if (held_ >= 0 && keyer::HoldAsLive(held_, path_)) return;
    // Unopened, or taken by another run's cleaner the moment it was made: another is made.
    if (held_ >= 0) close(held_);
    held_ = -1;
    // A constructor that throws runs no destructor, so the folder is undone here, before the next
    // attempt or the throw.
    rmdir(path_.c_str());
    run_.ForgetTemporaryFolder(path_);
    path_.clear();
    if (error != EEXIST) break;
  }
  throw CommandError{"-: cannot make a temporary folder in " + base + " (" + Reason(error) + ")"};
}

PrivateFolder::~PrivateFolder() {
  std::error_code error;
  // With an error_code, a removal that fails does not throw out of the destructor.
  fs::remove_all(path_, error);
  run_.ForgetTemporaryFolder(path_);
  // Held until it is gone.
  close(held_);
}

std::uint64_t StandardInputBound(std::uint64_t maxPixels) {
  // Sixteen float channels a pixel, uncompressed, and a header's metadata.
  constexpr std::uint64_t kBytesPerPixel = 64, kSlack = std::uint64_t{64} << 20;
  // Tested by division first, as the product could wrap round to a small bound; a count too large
  // gives UINT64_MAX instead. A million pixels give 64,000,000 + 67,108,864 = 131,108,864 bytes.
  if (maxPixels > (UINT64_MAX - kSlack) / kBytesPerPixel) return UINT64_MAX;
  return maxPixels * kBytesPerPixel + kSlack;
}

StandardInput::StandardInput(Run& run, std::uint64_t bound, std::uint64_t maxPixels)
    : folder_(run), path_(folder_.Path() + "/" + kInputName) {
  const int file = CreateIn(path_);
  if (file < 0)
    throw CommandError{"-: cannot keep the standard input in " + folder_.Path() + " (" +
                       Reason(errno) + ")"};
  std::vector<char> buffer(kChunk);
  std::uint64_t kept = 0;
  std::string failure;
  for (;;) {
    const ssize_t n = ReadSome(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0) {
      // Kept as text instead of thrown here, so that every way out of the loop passes the close
      // below.
      failure = "-: cannot read the standard input (" + Reason(errno) + ")";
      break;
    }
    if (n == 0) break;
    kept += static_cast<std::uint64_t>(n);
    // Counted before the chunk is written, so the file never grows past the bound; exactly `bound`
    // bytes still pass.
    if (kept > bound) {
      failure = "-: the standard input holds more than " + std::to_string(bound) +
                " bytes, more than an image of " + std::to_string(maxPixels) +
                " pixels takes; --max-pixels raises the limit";
      break;
    }
    if (const int error = WriteAll(file, buffer.data(), static_cast<std::size_t>(n))) {
      failure =
          "-: cannot keep the standard input in " + folder_.Path() + " (" + Reason(error) + ")";
      break;
    }
  }
  // A close can report a write that failed late; an earlier failure keeps its own message.
  if (close(file) != 0 && failure.empty())
    failure = "-: cannot keep the standard input in " + folder_.Path() + " (" + Reason(errno) + ")";
  // Said so before any reader is asked, which would say it of the private file's path.
  if (kept == 0 && failure.empty()) failure = "-: the standard input is empty";
  // The folder goes with what it holds.
  if (!failure.empty()) throw CommandError{failure};
}

// The extension comes without its dot, which kOutputName already ends with: "png" gives
// "standard-output.png".
StandardOutput::StandardOutput(Run& run, const std::string& extension)
    : folder_(run), path_(folder_.Path() + "/" + kOutputName + extension) {
  // An image's bytes would garble the terminal, and are of no use there.
  if (isatty(STDOUT_FILENO) != 0)
    throw CommandError{"-: the standard output is a terminal; redirect it to a file or a pipe",
                       kUsageExit};
}

// Bytes already sent when a failure comes are not taken back, so the receiver may hold part of the
// result.
void StandardOutput::Deliver() const {
  const int file = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) throw CommandError{"-: cannot read the result back (" + Reason(errno) + ")"};
  if (std::fflush(stdout) != 0) {
    // Saved before the close, which may change errno.
    const int error = errno;
    close(file);
    throw CommandError{CannotWrite(error)};
  }
  std::vector<char> buffer(kChunk);
  std::string failure;
  for (;;) {
    const ssize_t n = ReadSome(file, buffer.data(), buffer.size());
    if (n < 0) failure = "-: cannot read the result back (" + Reason(errno) + ")";
    // Leaves both at the end of the file and after the read error noted just above.
    if (n <= 0) break;
    if (const int error = WriteAll(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(n))) {
      failure = CannotWrite(error);
      break;
    }
  }
  close(file);
  if (!failure.empty()) throw CommandError{failure};
}

void WriteToStandardOutput(const std::string& text) {
  if (std::fflush(stdout) != 0) throw CommandError{CannotWrite(errno)};
  if (const int error = WriteAll(STDOUT_FILENO, text.data(), text.size()))
    throw CommandError{CannotWrite(error)};
}

void FlushStandardOutput() {
  // Cleared because ferror can tell of an earlier write's failure while this flush succeeds and
  // sets nothing; the message then gives no reason instead of an unrelated one.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw CommandError{CannotWrite(errno)};
}

}  // namespace cli

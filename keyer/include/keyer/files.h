// Files written whole or not at all: made in a new temporary file beside the target, synced,
// then put in its place, so that a failure leaves neither a half-written file nor the temporary
// behind, and whatever was at the target stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace keyer {

class FileError : public std::runtime_error {
 public:
  // what() is "path: problem".
  FileError(const std::string& path, const std::string& problem)
      : std::runtime_error(path + ": " + problem), path_(path), problem_(problem) {}
  const std::string& Path() const { return path_; }
  const std::string& Problem() const { return problem_; }

 private:
  std::string path_, problem_;
};

// The file a writer fills: open for reading and writing, at a name no file had (".bandkey-" and
// six random letters), created exclusively and never through a link.
struct Temporary {
  int descriptor = -1;
  std::string path;
};

// Told of each temporary as it is made and once it is gone, e.g. to remove it on a forced end.
// `make` is handed the step that makes one (it returns the path, or "" when it made none) and
// runs it, so that a watcher can let nothing come between the making and its knowing.
// `entering` is told the folder ("" for the current one) before a temporary is made in it, e.g.
// to remove what runs that are gone left there.
struct TemporaryWatch {
  std::function<std::string(const std::function<std::string()>&)> make;
  std::function<void(const std::string&)> gone;
  std::function<void(const std::string&)> entering;
};

// `write` fills the temporary through its descriptor (throwing to give up); its data then reach
// the disk and it is renamed onto `path`, replacing a link there rather than writing through it.
// A pipe or a device at `path` (a FIFO, /dev/stdout, /dev/null) takes the bytes instead. Throws
// FileError naming `path` and the system's reason when its folder is missing, or a write, the
// sync, the close or the rename fails; what `write` throws passes through. Either way the
// temporary is gone and what was at `path` is untouched.
void WriteWhole(const std::string& path, const std::function<void(const Temporary&)>& write,
                const TemporaryWatch& watch = {});

// The bytes as the file.
void WriteWhole(const std::string& path, const std::string& bytes,
                const TemporaryWatch& watch = {});

// What runs that no longer run left behind: a process that is killed (SIGKILL, the memory
// running out, a machine going down) cannot remove its temporaries. Each process holds an
// advisory lock (flock) on every temporary file and folder of its own while it has them, which
// the system lets go with the process, on any machine that shares the folder over NFS too; a
// temporary of this user's whose lock can be taken, untouched for ten minutes (for file systems
// whose locks other machines do not see), is stale. Neither follows a link, nor touches another
// user's file. Nothing is removed on Windows.

// Takes the lock that marks what `descriptor` has open at `path` as in use, for as long as the
// descriptor or a copy of it stays open. False when another process holds it, or `path` is no
// longer what the descriptor has open: a cleaner took it first, and another is to be made.
bool HoldAsLive(int descriptor, const std::string& path);

// Removes the stale temporaries WriteWhole names (".bandkey-" and six letters or digits) from
// `folder` ("" for the current one); how many it removed.
std::size_t RemoveStaleTemporaries(const std::string& folder);

// Removes the stale private folders from `folder`: named `prefix` and six letters or digits (as
// mkdtemp makes them), of mode 0700, holding only files `holds` names or temporaries; how many
// it removed.
std::size_t RemoveStaleFolders(const std::string& folder, const std::string& prefix,
                               const std::function<bool(const std::string&)>& holds);

// Every byte of `data` written at `offset` of `descriptor`, a short write continued: 0, or the
// errno of the write that failed.
int WriteAt(int descriptor, const void* data, std::size_t size, std::int64_t offset);

// The system's words for an errno, e.g. "No space left on device".
std::string Reason(int error);

}  // namespace keyer

// What is known of a file that an OpenImageIO 2.4 writer writes by its name, past the proxy that
// would see each write: OpenImageIO's TIFF writer of EXIF directories and of several pages, and its
// OpenEXR writer of several parts. Both libraries go on past a failed write without saying so (its
// TIFF writer ignores libtiff's errors in the directories; OpenEXR writes its chunk tables and the
// last of its buffer while the file is closed, where nothing can fail), so each is asked in its
// own way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace engine {

// While it exists, libtiff's reports of failed writes to the file open on `descriptor` (by any
// descriptor of the file, on any thread) are kept.
class TiffWriteErrors {
 public:
  explicit TiffWriteErrors(int descriptor);
  ~TiffWriteErrors();
  TiffWriteErrors(const TiffWriteErrors&) = delete;
  TiffWriteErrors& operator=(const TiffWriteErrors&) = delete;

  // libtiff's first report of a failed write or seek; empty while there is none.
  std::string Failure() const;

  struct Watched;  // what the handler keeps of it

 private:
  std::shared_ptr<Watched> watched_;
};

// Whether the EXR of several parts open on `descriptor` is whole: each part's chunk table names
// chunks of that part that lie in the file. A problem, or nothing.
std::string ExrPartsProblem(int descriptor);

}  // namespace engine
